/*
 * Ties a text field to a numeric row: the field starts with the row's text, and its edited signal
 * leads to onChange, which either reports a change to the model or closes the editor.
 */
#include "proptree/numeric_rows.h"

#include "proptree/property_tree.h"
#include "proptree/tree_model.h"
#include "widgets/entry.h"

namespace ww {

PropertyRowWidgetNumeric::PropertyRowWidgetNumeric(PropertyRow* row, PropertyTreeModel* model,
                                                   PropertyRowNumericInterface* numeric,
                                                   PropertyTree* tree)
    : PropertyRowWidget(row, model), entry(new Entry("")), numeric(numeric), tree(tree) {
  entry->setText(numeric->valueText().c_str());
  entry->signalEdited.connect(this, &PropertyRowWidgetNumeric::onChange);
  prepareEntry(*entry);
}

PropertyRowWidgetNumeric::~PropertyRowWidgetNumeric() { detachActualWidget(); }

Widget* PropertyRowWidgetNumeric::actualWidget() { return entry.get(); }

void PropertyRowWidgetNumeric::commit() {
  if (entry) entry->commit();
}

void PropertyRowWidgetNumeric::onChange() {
  // Called before the text is parsed, while the row still holds its old value.
  model->beforeRowChange(row);
  // Parsing runs first in either case. With 5 in an int row, "5.9" truncates to 5 and counts as no
  // change, so only valuesDiffer would still send it to the model.
  if (numeric->setValueFromString(entry->text().c_str()) || row->valuesDiffer) {
    model->afterRowChange(row);
  } else if (tree && tree->widget() == this) {
    // Nothing changed: the editor goes (it outlives this handler, see releaseWidget).
    tree->releaseWidget();
  }
}

PropertyRowWidget* makeNumericEditor(PropertyRow* row, PropertyRowNumericInterface* numeric,
                                     PropertyTree* tree) {
  return new PropertyRowWidgetNumeric(row, tree ? tree->model() : nullptr, numeric, tree);
}

}  // namespace ww
