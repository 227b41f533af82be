// The application's web process extension: a small module that WebKit loads into each web
// process of the application as the process starts, before any page. The web process holds
// what the page shows (notes, transactions) as text in its memory, yet a process started by
// exec is dumpable again whatever its parent was: another program of the same user could read
// that memory, and a crash could write it out. So the first thing the module does is to make
// its process non-dumpable. It also collects the page's JavaScript garbage when the shell asks
// (after a lock has emptied the page), so that what the page let go of is freed soon.
//
// Built as a module of its own, without the sanitizers (their runtime is not in WebKit's
// process), and carried inside the executable, which writes it into a private folder at start.
#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <sys/prctl.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The one message the shell sends the page (see the shell's GtkShell::vault_locked).
constexpr const char* kCollectGarbage = "collect-garbage";

// A full collection at once: JavaScriptCore's synchronous collection, which its library
// exports for the engine's own test tools. Where a build of it lacks that, the public
// JSGarbageCollect, which only hastens the next collection (by seconds, measured).
using Collection = void (*)(JSContextRef);
Collection collection() {
  static const auto now = reinterpret_cast<Collection>(
      ::dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  return now != nullptr ? now : &JSGarbageCollect;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kCollectGarbage) != 0) return FALSE;
  // The JavaScriptCore context of the page's frame, through the older calls that still reach
  // it: the GLib form (JSCContext) offers no collection, the C API does.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context =
      frame != nullptr ? webkit_frame_get_javascript_global_context(frame) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (context != nullptr) collection()(context);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    std::fprintf(stderr, "[STORE] A web view process could not be made non-dumpable (%s)\n",
                 std::strerror(errno));
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
