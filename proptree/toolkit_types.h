// The toolkit's types by name: the widget classes an archive can create (in the
// widget factory, the container factory or both) and the enum descriptions of box
// packing, key codes and key modifiers. Start-up calls it once; it builds no widget
// and opens no window.
#pragma once

namespace ww {

void registerToolkitTypes();

}  // namespace ww
