#include "shell/gtk/gtk_shell.hpp"

#include <libsoup/soup.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/data_folder.hpp"
#include "shell/embedded.hpp"
#include "shell/end_of_run.hpp"
#include "shell/gtk/desktop_identity.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/script_dialogs.hpp"
#include "shell/gtk/system_style.hpp"
#include "shell/gtk/web_painting_gl.hpp"
#include "shell/navigation.hpp"
#include "shell/relaunch.hpp"
#include "support/diagnostics.hpp"

namespace shell::gtk {

namespace {

const std::thread::id kMainThread = std::this_thread::get_id();

// One answer on its way to the page. WebKit and JSC objects are touched only on the main
// thread, so an answer from a task travels there through the main loop.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::string envelope;
  bool rejects = false;  // the call is rejected with `envelope` as its error text
};

void deliver(PendingReply* pending) {
  std::unique_ptr<PendingReply> owned(pending);
  if (owned->rejects) {
    webkit_script_message_reply_return_error_message(owned->reply, owned->envelope.c_str());
    webkit_script_message_reply_unref(owned->reply);
    g_object_unref(owned->js);
    return;
  }
  // Answers can be large (file contents); hand the text over without another copy.
  auto* text = new std::string(std::move(owned->envelope));
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  JSCValue* value = jsc_value_new_string_from_bytes(owned->js, bytes);
  webkit_script_message_reply_return_value(owned->reply, value);
  g_object_unref(value);
  g_bytes_unref(bytes);
  webkit_script_message_reply_unref(owned->reply);
  g_object_unref(owned->js);
}

gboolean deliver_idle(gpointer data) {
  deliver(static_cast<PendingReply*>(data));
  return G_SOURCE_REMOVE;
}

// The responder's sink for one message: called exactly once, on any thread.
app::Responder::Sink reply_sink(WebKitScriptMessageReply* reply, JSCContext* js) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  return [reply, js](app::Reply answer) {
    auto* pending = new PendingReply{reply, js, answer.envelope(), answer.raw && !answer.ok};
    if (std::this_thread::get_id() == kMainThread) {
      deliver(pending);
    } else {
      // Default priority, so that answers of tasks are not starved by repaints.
      g_idle_add_full(G_PRIORITY_DEFAULT, deliver_idle, pending, nullptr);
    }
  };
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GObjectPtr<GInputStream> empty(g_memory_input_stream_new());
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(empty.get(), 0));
  webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_quit(GSimpleAction*, GVariant*, gpointer) { gtk_main_quit(); }

// Runs `work` on the main thread and waits for its result (at once when called there). The
// main loop only draws and answers, so it is never waiting on the caller meanwhile, except at
// the end of the run, which holds it while the queued commands finish (one of them may be the
// caller) and until the process leaves: then the wait gives up with `if_ending`.
template <typename Work, typename Result = std::invoke_result_t<Work>>
Result on_main_thread(Work work, Result if_ending) {
  if (std::this_thread::get_id() == kMainThread) return work();
  struct Job {
    Work work;
    std::promise<Result> result;
  };
  // Shared with the main loop's call, which may outlive a wait that gave up.
  auto job = std::make_shared<Job>(Job{std::move(work), {}});
  auto future = job->result.get_future();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& j = *static_cast<std::shared_ptr<Job>*>(data);
        j->result.set_value(j->work());
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Job>(job),
      [](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
  while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (shell::run_is_ending()) return if_ending;
  }
  return future.get();
}

}  // namespace

GtkShell::GtkShell(const AppContext& context, app::Dispatcher& dispatcher,
                   std::vector<std::string> argv, bool automation)
    : context_(context),
      bridge_(dispatcher, context, *this, Bridge::new_token()),
      argv_(std::move(argv)),
      automation_(automation) {
  // Large answers reach the page in pieces, many in flight at once, which WebKit carries far
  // faster than one large reply; an attachment's bytes travel so as Base64 text, never as a
  // JSON array of numbers (about four bytes of text per byte).
  bridge_.serve_large_answers_in_pieces();
}

std::expected<void, std::string> GtkShell::start() {
  follow_system_style();
  use_desktop_class(context_.config.identifier);
  // The save dialog would otherwise record exported file names in the recent-files list.
  g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);

  const auto& icon = context_.default_icon;
  icon_ = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                   icon.height, icon.width * 4, nullptr, nullptr);
  gtk_window_set_default_icon(icon_);

  web_context_ = webkit_web_context_get_default();
  guard_web_processes();
  webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(),
                                         &GtkShell::on_scheme_request, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  // The page reads and writes files only through the application's commands (an export goes
  // through the save dialog). A download the web view would start itself (a link with
  // `download`, a type it cannot show) would write the page's bytes in the clear into the home
  // folder, past every refusal of the export: none is let through.
  g_signal_connect(web_context_, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);

  content_manager_ = webkit_user_content_manager_new();
  const std::string source =
      bridge_user_script(context_.bridge_scripts, bridge_.token(), chose_cpu_painting());
  const std::string allow = std::string(kAppScheme) + "://*/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_manager_, script);
  webkit_user_script_unref(script);
  const std::string handler(kMessageHandlerName);
  g_signal_connect(content_manager_, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(&GtkShell::on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content_manager_, handler.c_str(), nullptr)) {
    return std::unexpected("Bridge(\"the message handler cannot be registered\")");
  }

  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(&GtkShell::on_automation_started), this);
    return {};
  }
  open_window(create_view(false));
  return {};
}

void GtkShell::guard_web_processes() {
  // Before anything loads: each web process of the context loads the module as it starts.
  auto folder = WebExtensionFolder::write(embedded::resource("web-guard.so"));
  if (!folder) {
    support::diagnostic_line("[STORE] The web view's processes cannot be made non-dumpable: " +
                             folder.error());
    return;
  }
  web_extensions_ = std::move(*folder);
  webkit_web_context_set_web_extensions_directory(web_context_, web_extensions_->path().c_str());
}

void GtkShell::remove_run_files() {
  if (web_extensions_) web_extensions_->remove();
}

void GtkShell::vault_locked() {
  // Queued behind the lock's answer on the main loop, so WebKit carries the request to the
  // web process after that answer, by which time the page has emptied itself.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        auto* shell = static_cast<GtkShell*>(self);
        if (shell->view_ != nullptr) {
          webkit_web_view_send_message_to_page(shell->view_,
                                               webkit_user_message_new("collect-garbage", nullptr),
                                               nullptr, nullptr, nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

WebKitWebView* GtkShell::create_view(bool controlled_by_automation) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content_manager_,
      "is-controlled-by-automation", controlled_by_automation, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  apply_web_painting(settings);
#ifdef COFFERNOOK_WEBDRIVER
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  // Under automation WebKit's own dialogs stay, which the driver answers.
  bool own_dialogs = !controlled_by_automation;
#ifdef COFFERNOOK_WEBDRIVER
  // End-to-end builds: COFFERNOOK_TEST_OWN_SCRIPT_DIALOGS=1 shows the application's dialogs
  // under automation too, for the tests that answer them through the accessibility tree.
  const char* own = std::getenv("COFFERNOOK_TEST_OWN_SCRIPT_DIALOGS");
  own_dialogs = own_dialogs || (own != nullptr && std::string_view(own) == "1");
#endif
  if (own_dialogs) answer_script_dialogs(view, context_.config.product_name);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(&GtkShell::on_create), this);
  g_signal_connect(view, "close", G_CALLBACK(&GtkShell::on_view_close), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(&GtkShell::on_context_menu), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated),
                   this);
  return view;
}

GtkWidget* GtkShell::build_header_bar() {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), context_.config.window.title.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);

  GSimpleActionGroup* actions = g_simple_action_group_new();
  const GActionEntry entries[] = {
      {"about", &GtkShell::on_about, nullptr, nullptr, nullptr, {}},
      {"quit", &on_quit, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(actions), entries, G_N_ELEMENTS(entries), this);
  gtk_widget_insert_action_group(window_, "win", G_ACTION_GROUP(actions));
  g_object_unref(actions);

  GMenu* menu = g_menu_new();
  g_menu_append(menu, ("About " + context_.config.product_name).c_str(), "win.about");
  g_menu_append(menu, "Quit", "win.quit");
  GtkWidget* button = gtk_menu_button_new();
  gtk_button_set_image(GTK_BUTTON(button),
                       gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), G_MENU_MODEL(menu));
  gtk_widget_set_tooltip_text(button, "Menu");
  g_object_unref(menu);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), button);
  return bar;
}

void GtkShell::open_window(WebKitWebView* view) {
  const auto& w = context_.config.window;
  view_ = view;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  gtk_window_set_icon(GTK_WINDOW(window_), icon_);
  mark_desktop_window(window_, context_.config.identifier);
  gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
  GtkWidget* bar = build_header_bar();
  gtk_window_set_titlebar(GTK_WINDOW(window_), bar);
  gtk_widget_show_all(bar);

  // The sizes are those of the page area: GTK keeps a client-side title bar out of the
  // default size, and the minimum comes from the view's own size request.
  gtk_widget_set_size_request(GTK_WIDGET(view), w.min_width, w.min_height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
  gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
  if (w.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(view, (std::string(kAppOrigin) + "/" + w.url).c_str());
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkShell*>(self)->page_loaded_ = true;
}

namespace {

// The entries of the web view's own context menu that stay: those that edit or copy text.
bool edits_text(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The web view's own context menu keeps only what edits or copies text. Its Back, Forward,
// Stop and Reload loaded the page again behind the vault's back: a reload showed the unlock
// screen while the vault stayed open, and the unlock that followed read the vault from its
// file over a change whose save had failed. Its link, image and media entries would open or
// save files outside the application's own commands. With nothing left, no menu shows.
gboolean GtkShell::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                   WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* i = webkit_context_menu_get_items(menu); i != nullptr; i = i->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(i->data));
  }
  bool after_entry = false;  // a separator stays only between two entries
  WebKitContextMenuItem* separator = nullptr;
  for (WebKitContextMenuItem* item : items) {
    if (webkit_context_menu_item_is_separator(item)) {
      if (after_entry && separator == nullptr) {
        separator = item;
      } else {
        webkit_context_menu_remove(menu, item);
      }
      continue;
    }
    if (!edits_text(webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    after_entry = true;
    separator = nullptr;
  }
  if (separator != nullptr) webkit_context_menu_remove(menu, separator);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// The page's web process ended: the system took it for memory, or it crashed. The window
// would stay on its last picture for ever, taking no input, while the vault stayed unlocked
// behind it with no page left to lock it. The vault is locked as the page's own lock does,
// then the page starts again at its unlock screen. When that lock is refused (a change whose
// save still fails), the run ends as a window close does, with one more save and a line on
// stderr when that fails too: a new page would have to unlock, and the unlock reads the vault
// from its file. So does a page whose process ends again before it has loaded.
void GtkShell::on_web_process_terminated(WebKitWebView* view,
                                         WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (view != shell->view_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const bool loaded = std::exchange(shell->page_loaded_, false);
  support::diagnostic_line(std::string("[PAGE] The page's web process ended (") +
                           (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                ? "it used too much memory"
                                : "it crashed") +
                           (loaded ? "); the vault is locked and the page starts again"
                                   : " before the page had loaded); the run ends"));
  if (!loaded) {
    if (shell->window_ != nullptr) gtk_widget_destroy(shell->window_);
    return;
  }
  shell->bridge_.lock_for_a_new_page([shell](bool locked) {
    struct Done {
      GtkShell* shell;
      bool locked;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::unique_ptr<Done> done(static_cast<Done*>(data));
          done->shell->page_lost_and_locked(done->locked);
          return G_SOURCE_REMOVE;
        },
        new Done{shell, locked}, nullptr);
  });
}

void GtkShell::page_lost_and_locked(bool locked) {
  if (!locked) {
    support::diagnostic_line(
        "[PAGE] The vault could not be locked for a new page (a change could not be saved); "
        "the run ends");
    if (window_ != nullptr) gtk_widget_destroy(window_);
    return;
  }
  if (view_ != nullptr) {
    webkit_web_view_load_uri(view_,
                             (std::string(kAppOrigin) + "/" + context_.config.window.url).c_str());
  }
}

bool GtkShell::shows_app_page() const {
  if (view_ == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && is_app_url(uri);
}

void GtkShell::show_about() {
  gtk_show_about_dialog(GTK_WINDOW(window_), "program-name", context_.package.name.c_str(),
                        "version", context_.package.version.to_string().c_str(), "comments",
                        context_.package.description.c_str(), "logo", icon_, nullptr);
}

void GtkShell::on_about(GSimpleAction*, GVariant*, gpointer self) {
  static_cast<GtkShell*>(self)->show_about();
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  try {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (uri == nullptr || !is_app_url(uri)) return finish_not_found(request);
    auto key = asset_key_for_path(path != nullptr ? path : "");
    if (!key) return finish_not_found(request);
    auto bytes = shell->context_.assets.lookup(*key);
    if (!bytes) return finish_not_found(request);
    auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
    GBytes* body = g_bytes_new_with_free_func(
        owned->data(), owned->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
    const gint64 size = static_cast<gint64>(g_bytes_get_size(body));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
    g_bytes_unref(body);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), size));
    const std::string type(content_type_for(*key));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  } catch (...) {
    finish_not_found(request);
  }
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  try {
    app::Responder responder(reply_sink(reply, jsc_value_get_context(value)));
    if (!jsc_value_is_string(value)) {
      responder.reject(std::string(kMalformedMessage));
      return TRUE;
    }
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string_view message(data != nullptr ? data : "", size);
    BridgeCaller caller{shell->shows_app_page(), shell->context_.config.window.label};
    shell->bridge_.handle(message, caller, std::move(responder));
    g_bytes_unref(bytes);
  } catch (...) {
    // The responder has answered (or will) whatever happened; nothing may cross into C.
  }
  return TRUE;
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  try {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;  // responses: the default handling
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // The application is one page, loaded once: a reload or a step through the history would
    // start it again at its unlock screen with the vault still open behind it.
    const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
    if (kind == WEBKIT_NAVIGATION_TYPE_RELOAD || kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && navigation_allowed(target)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // A link the user followed to an allowed address opens in the user's browser instead.
    if (webkit_navigation_action_is_user_gesture(action) && !is_app_url(target) &&
        shell->context_.authority.authorize_url("opener.open_url",
                                                shell->context_.config.window.label,
                                                shell->shows_app_page(), target)) {
      (void)shell->open_url(target);
    }
  } catch (...) {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // the application has one window
}

void GtkShell::on_view_close(WebKitWebView*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->window_ != nullptr) gtk_widget_destroy(shell->window_);
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->context_.package.name.c_str());
  const auto& v = shell->context_.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                      static_cast<guint64>(v.minor), static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_create_automation_view),
                   self);
}

WebKitWebView* GtkShell::on_create_automation_view(WebKitAutomationSession*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->view_ != nullptr) return nullptr;  // one window only
  WebKitWebView* view = shell->create_view(true);
  shell->open_window(view);
  return view;
}

std::expected<void, std::string> GtkShell::open_url(const std::string& url) {
  GError* error = nullptr;
  // GIO hands the URL to the user's default handler; no shell ever sees it.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = "Failed to open the URL: ";
    text += error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return {};
}

void GtkShell::present_window() {
  if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
}

std::expected<void, std::string> GtkShell::relaunch() {
  // The path and arguments recorded at start-up: after an update the running file is gone.
  // The hand-over of the data folder closes the hand-off socket, whose service lives on the
  // main loop, so the start runs there (the lock's answer calls this from the serial worker).
  std::expected<void, std::string> closing = std::unexpected("The application is closing");
  if (auto started = on_main_thread(&start_recorded_launch, closing); !started) return started;
  // End this instance once the answer has gone out.
  g_idle_add(
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return {};
}

}  // namespace shell::gtk
