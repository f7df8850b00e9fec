// Popup menus and file dialogs on a real display, through GTK 3 on the X11 display the
// screen service opened.
#include "platform/desktop.h"

#include <SDL.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/fs.h"
#include "platform/screen.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace plat {

namespace {

enum class Toolkit { NotTried, Running, Failed };

struct Desktop {
  Toolkit state = Toolkit::NotTried;
  uint32_t thread = 0;  // the thread that started the toolkit: the only one using it
  // A window never shown, realised to ask the display for its time (the root window
  // does not report the property change the question waits for).
  GtkWidget* clock = nullptr;
};

Desktop& desktop() {
  static Desktop* d = new Desktop;  // outlives every caller
  return *d;
}

std::string utf8(std::u16string_view text) { return utf16ToUtf8(text); }

std::string escaped(std::u16string_view text) {
  const std::string s = utf8(text);
  gchar* e = g_markup_escape_text(s.data(), gssize(s.size()));
  std::string out(e);
  g_free(e);
  return out;
}

// ---- Popup menus ----------------------------------------------------------------------

struct Tracking {
  GMainLoop* loop = nullptr;
  uint32_t chosen = 0;
};

constexpr const char* kIdKey = "orv-command";
constexpr const char* kMnemonicKey = "orv-mnemonic";

void onItemActivate(GtkMenuItem* item, gpointer data) {
  static_cast<Tracking*>(data)->chosen = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), kIdKey));
}

gboolean quitLoop(gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

// The menu closes before the chosen item's "activate" is emitted: the loop ends after both.
void onDeactivate(GtkMenuShell*, gpointer data) {
  g_idle_add(quitLoop, static_cast<Tracking*>(data)->loop);
}

// Escape in a submenu closes that submenu only. The underlined letters: the only enabled
// item with that letter is chosen (a submenu opens with its first item selected); several
// take the selection in turn.
gboolean onMenuKey(GtkWidget* widget, GdkEventKey* event, gpointer) {
  if (event->keyval == GDK_KEY_Escape && GTK_IS_MENU_ITEM(gtk_menu_get_attach_widget(GTK_MENU(widget)))) {
    g_signal_emit_by_name(widget, "move-current", GTK_MENU_DIR_PARENT);
    return TRUE;
  }
  if (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return FALSE;
  const gunichar c = g_unichar_tolower(gdk_keyval_to_unicode(event->keyval));
  if (c == 0) return FALSE;
  GtkMenuShell* shell = GTK_MENU_SHELL(widget);
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  std::vector<GtkWidget*> matches;
  for (GList* l = children; l; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    if (gtk_widget_is_sensitive(item) && GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), kMnemonicKey)) == c)
      matches.push_back(item);
  }
  g_list_free(children);
  if (matches.empty()) return FALSE;
  if (matches.size() == 1) {
    gtk_widget_mnemonic_activate(matches[0], FALSE);
    return TRUE;
  }
  GtkWidget* selected = gtk_menu_shell_get_selected_item(shell);
  auto at = std::find(matches.begin(), matches.end(), selected);
  GtkWidget* next = at == matches.end() || at + 1 == matches.end() ? matches[0] : *(at + 1);
  gtk_menu_shell_select_item(shell, next);
  return TRUE;
}

GtkWidget* labelFor(const MenuEntry& entry) {
  const MenuLabel parsed = parseMenuLabel(entry.text);
  std::string markup;
  const std::u16string& label = parsed.label;
  if (parsed.underlined >= 0) {
    const size_t u = size_t(parsed.underlined);
    markup = escaped(std::u16string_view(label).substr(0, u)) + "<u>" +
             escaped(std::u16string_view(label).substr(u, 1)) + "</u>" +
             escaped(std::u16string_view(label).substr(u + 1));
  } else {
    markup = escaped(label);
  }
  if (entry.flags & MF_DEFAULT) markup = "<b>" + markup + "</b>";
  GtkWidget* text = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(text), markup.c_str());
  gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
  if (parsed.shortcut.empty()) return text;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
  gtk_box_pack_start(GTK_BOX(box), text, TRUE, TRUE, 0);
  GtkWidget* shortcut = gtk_label_new(utf8(parsed.shortcut).c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(shortcut), GTK_STYLE_CLASS_ACCELERATOR);
  gtk_box_pack_end(GTK_BOX(box), shortcut, FALSE, FALSE, 0);
  return box;
}

GtkWidget* buildMenu(const std::vector<MenuEntry>& items, Tracking& tracking) {
  GtkWidget* menu = gtk_menu_new();
  g_signal_connect(menu, "key-press-event", G_CALLBACK(onMenuKey), nullptr);
  for (const MenuEntry& entry : items) {
    GtkWidget* item;
    if (entry.flags & MF_SEPARATOR) {
      item = gtk_separator_menu_item_new();
    } else {
      const bool submenu = (entry.flags & MF_POPUP) != 0;
      if ((entry.flags & MF_CHECKED) && !submenu) {
        item = gtk_check_menu_item_new();
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
      } else {
        item = gtk_menu_item_new();
      }
      gtk_container_add(GTK_CONTAINER(item), labelFor(entry));
      g_object_set_data(G_OBJECT(item), kMnemonicKey, GUINT_TO_POINTER(parseMenuLabel(entry.text).mnemonic));
      if (entry.flags & MF_GRAYED) gtk_widget_set_sensitive(item, FALSE);
      if (submenu) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), buildMenu(entry.children, tracking));
      } else {
        g_object_set_data(G_OBJECT(item), kIdKey, GUINT_TO_POINTER(entry.id));
        g_signal_connect(item, "activate", G_CALLBACK(onItemActivate), &tracking);
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// The event the menu is popped up by: a press of the button held now (the right click
// that asked for the menu, whose release then does not close it), at the server's
// present time.
GdkEvent* triggerEvent(GdkWindow* root) {
  Desktop& d = desktop();
  if (!d.clock) {
    d.clock = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_widget_realize(d.clock);
  }
  GdkDisplay* display = gdk_window_get_display(root);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkModifierType mask = GdkModifierType(0);
  if (pointer) gdk_window_get_device_position(root, pointer, nullptr, nullptr, &mask);
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(root));
  event->button.time = gdk_x11_get_server_time(gtk_widget_get_window(d.clock));
  event->button.button = (mask & GDK_BUTTON3_MASK) ? 3 : (mask & GDK_BUTTON1_MASK) ? 1
                       : (mask & GDK_BUTTON2_MASK) ? 2 : 0;
  if (pointer) gdk_event_set_device(event, pointer);
  return event;
}

// ---- File dialogs ---------------------------------------------------------------------

std::string withSlashes(std::u16string_view path) {
  std::string s = utf8(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// An absolute form of a path the process's current folder is the base of.
std::string absolute(const std::string& path) {
  if (path.empty()) return currentDirectory();
  gchar* c = g_canonicalize_filename(path.c_str(), currentDirectory().c_str());
  std::string out(c);
  g_free(c);
  return out;
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

gboolean filterByPatterns(const GtkFileFilterInfo* info, gpointer data) {
  if (!info->display_name) return FALSE;
  return filterMatches(*static_cast<std::u16string*>(data), utf8ToUtf16(info->display_name));
}

void addFilters(GtkFileChooser* chooser, const FileDialogRequest& request) {
  GtkFileFilter* initial = nullptr;
  for (size_t i = 0; i < request.filters.size(); ++i) {
    const auto& [name, patterns] = request.filters[i];
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, utf8(name).c_str());
    gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_DISPLAY_NAME, filterByPatterns, new std::u16string(patterns),
                               [](gpointer p) { delete static_cast<std::u16string*>(p); });
    gtk_file_chooser_add_filter(chooser, filter);
    // The index counts from 1; 0 (the custom filter, which is never kept) takes the first.
    if (i + 1 == std::max<uint32_t>(request.filterIndex, 1)) initial = filter;
  }
  if (initial) gtk_file_chooser_set_filter(chooser, initial);
}

// Where the dialog starts: the folder, and the name shown in it (or the file selected).
// A bare initial name is in the initial folder; one with a folder of its own names it
// from the process's current folder, and the dialog starts there.
void placeStart(GtkFileChooser* chooser, const FileDialogRequest& request) {
  const std::string folder = request.initialDir.empty() ? "" : resolvePath(withSlashes(request.initialDir));
  std::string file = withSlashes(request.initialFile);
  std::string start = absolute(folder);
  if (!file.empty()) {
    const std::string full = resolvePath(absolute(file.find('/') == std::string::npos ? start + "/" + file : file));
    const std::string dir = parentOf(full);
    if (directoryExists(dir)) start = dir;
    file = full.substr(full.rfind('/') + 1);
    if (!request.save && fileExists(full)) {
      gtk_file_chooser_set_filename(chooser, full.c_str());
      return;
    }
  }
  if (directoryExists(start)) gtk_file_chooser_set_current_folder(chooser, start.c_str());
  if (request.save && !file.empty()) gtk_file_chooser_set_current_name(chooser, file.c_str());
}

// With "path must exist": the first chosen path whose folder (and, opening, the file
// itself) is not there; empty when all are.
std::string missingPath(const std::vector<std::string>& paths, bool save) {
  for (const std::string& p : paths) {
    if (!directoryExists(parentOf(p))) return p;
    if (!save && !fileExists(p)) return p;
  }
  return {};
}

// Paths as the callers build and compare them: with backslashes.
std::u16string backslashed(const std::string& path) {
  std::u16string out = utf8ToUtf16(path);
  std::replace(out.begin(), out.end(), u'/', u'\\');
  return out;
}

FileDialogAnswer answerFor(const std::vector<std::string>& paths) {
  FileDialogAnswer answer;
  if (paths.empty()) return answer;
  if (paths.size() == 1) {
    answer.kind = FileDialogAnswer::OnePath;
    answer.path = backslashed(paths[0]);
    return answer;
  }
  // The folder the names are given in: the one they share (the toolkit may take files
  // from several folders, from its recent files or a search).
  std::string folder = parentOf(paths[0]);
  auto inside = [](const std::string& p, const std::string& dir) {
    return dir == "/" ? p.size() > 1 && p[0] == '/'
                      : p.size() > dir.size() + 1 && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/';
  };
  while (folder != "/" && !std::all_of(paths.begin(), paths.end(), [&](const std::string& p) { return inside(p, folder); }))
    folder = parentOf(folder);
  answer.kind = FileDialogAnswer::Several;
  answer.path = backslashed(folder);
  for (const std::string& p : paths) answer.names.push_back(backslashed(p.substr(folder == "/" ? 1 : folder.size() + 1)));
  return answer;
}

std::vector<std::string> chosenPaths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* l = files; l; l = l->next) {
    paths.emplace_back(static_cast<const char*>(l->data));
    g_free(l->data);
  }
  g_slist_free(files);
  return paths;
}

void tellMissing(GtkWindow* parent, const std::string& path) {
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK,
                                          "%s\nThe path does not exist. Check the path and try again.",
                                          path.c_str());
  gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(parent));
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

// A closed window leaves the display now, not at the toolkit's next turn: what the
// toolkit has waiting is done (a bounded number of turns) and sent to the server.
void settle() {
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  gdk_display_flush(gdk_display_get_default());
}

}  // namespace

bool desktopReady() {
  Desktop& d = desktop();
  if (d.state == Toolkit::Failed || !screenOpen()) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return false;
  const uint32_t self = currentThreadId();
  if (screenWindow() && !screenEventsHere()) return false;
  if (d.state == Toolkit::Running) return d.thread == self;
  // The toolkit must leave the process's locale alone (numbers are written and read in
  // the C locale), and must draw on X11 as the screen does: the points it is given are
  // the X server's.
  gtk_disable_setlocale();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    d.state = Toolkit::Failed;
    std::fprintf(stderr, "orvessa: the desktop's toolkit could not start: popup menus and file dialogs stay headless\n");
    return false;
  }
  // The toolkit took the display library's error handler; X errors of the screen's
  // connection are logged again.
  passXErrors();
  d.state = Toolkit::Running;
  d.thread = self;
  return true;
}

std::optional<uint32_t> desktopTrackPopup(const std::vector<MenuEntry>& items, Point at) {
  if (!desktopReady()) return std::nullopt;
  Tracking tracking;
  tracking.loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* menu = buildMenu(items, tracking);
  g_object_ref_sink(menu);
  g_signal_connect(menu, "deactivate", G_CALLBACK(onDeactivate), &tracking);
  GdkWindow* root = gdk_get_default_root_window();
  GdkEvent* trigger = triggerEvent(root);
  const GdkRectangle point{at.x, at.y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), root, &point, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  // Without the pointer and the keyboard (another program holds them) the menu is not
  // shown, and nobody could choose: that is a cancel.
  if (gtk_widget_get_visible(menu)) {
    g_main_loop_run(tracking.loop);
  } else {
    std::fprintf(stderr, "popup menu at (%d, %d) cancelled: the display's pointer is held elsewhere\n", at.x, at.y);
  }
  g_signal_handlers_disconnect_by_data(menu, &tracking);
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  settle();
  g_main_loop_unref(tracking.loop);
  return tracking.chosen;
}

std::optional<FileDialogAnswer> desktopFileDialog(const FileDialogRequest& request) {
  if (!desktopReady()) return std::nullopt;
  const bool save = request.save;
  std::string title = utf8(request.title);
  if (title.empty()) title = save ? "Save As" : "Open";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), nullptr, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Over the game's window, which may fill the display.
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, !save && (request.flags & OFN_ALLOWMULTISELECT) != 0);
  addFilters(chooser, request);
  placeStart(chooser, request);

  FileDialogAnswer answer;
  for (;;) {
    if (gtk_dialog_run(GTK_DIALOG(dialog)) != GTK_RESPONSE_ACCEPT) break;
    const std::vector<std::string> paths = chosenPaths(chooser);
    if (paths.empty()) continue;
    if (request.flags & OFN_PATHMUSTEXIST) {
      const std::string missing = missingPath(paths, save);
      if (!missing.empty()) {
        tellMissing(GTK_WINDOW(dialog), missing);
        continue;
      }
    }
    answer = answerFor(paths);
    break;
  }
  gtk_widget_destroy(dialog);
  settle();
  return answer;
}

MenuLabel parseMenuLabel(std::u16string_view text) {
  MenuLabel out;
  const size_t tab = text.find(u'\t');
  if (tab != std::u16string_view::npos) {
    out.shortcut = std::u16string(text.substr(tab + 1));
    text = text.substr(0, tab);
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != u'&' && out.underlined < 0) {
        out.underlined = int(out.label.size());
        const gunichar lower = g_unichar_tolower(text[i]);
        out.mnemonic = lower <= 0xFFFF ? char16_t(lower) : text[i];
      }
      out.label.push_back(text[i]);
    } else if (text[i] != u'&') {
      out.label.push_back(text[i]);
    }
  }
  return out;
}

bool filterMatches(std::u16string_view patterns, std::u16string_view name) {
  const std::string n = utf8(name);
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(u';', start);
    if (end == std::u16string_view::npos) end = patterns.size();
    std::u16string_view p = patterns.substr(start, end - start);
    while (!p.empty() && p.front() == u' ') p.remove_prefix(1);
    while (!p.empty() && p.back() == u' ') p.remove_suffix(1);
    if (!p.empty() && wildcardMatch(utf8(p), n)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace plat
