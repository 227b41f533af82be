#pragma once
// The window, its web view, the asset scheme, the host bridge's transport and the navigation
// lock on GTK 3 and WebKitGTK 4.1. Lives on the main thread for the whole run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge.hpp"
#include "shell/web_extension_folder.hpp"

namespace shell::gtk {

class GtkShell : public ShellPlatform {
 public:
  // `automation`: wait for WebKitWebDriver and create the window when its session asks for
  // one (test builds only).
  GtkShell(const AppContext& context, app::Dispatcher& dispatcher, std::vector<std::string> argv,
           bool automation);
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Sets up the web context and, unless driven by automation, opens the window.
  std::expected<void, std::string> start();

  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> relaunch() override;
  // Asks the page's web process to collect its JavaScript garbage, once the lock's answer has
  // reached the page (which empties itself on it).
  void vault_locked() override;
  // Brings the window to the front (a second start of the same data folder asked for it).
  void present_window();
  // Removes what the run wrote outside the data folder (the web process extension's folder);
  // the end of the run calls it once the last save is done.
  void remove_run_files();

 private:
  void guard_web_processes();
  WebKitWebView* create_view(bool controlled_by_automation);
  void open_window(WebKitWebView* view);
  GtkWidget* build_header_bar();
  bool shows_app_page() const;
  void show_about();

  static void on_about(GSimpleAction* action, GVariant* parameter, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  // After the lock that follows a lost page: the start page again, or the end of the run.
  void page_lost_and_locked(bool locked);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_create_automation_view(WebKitAutomationSession* session, gpointer self);

  const AppContext& context_;
  Bridge bridge_;
  std::vector<std::string> argv_;
  bool automation_;
  WebKitWebContext* web_context_ = nullptr;              // the default context, not owned
  WebKitUserContentManager* content_manager_ = nullptr;  // owned for the run
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  std::optional<WebExtensionFolder> web_extensions_;
  // The page loaded since the start or since it was last loaded again after its web process
  // ended: a page whose process ends before it has loaded is not loaded once more.
  bool page_loaded_ = false;
};

}  // namespace shell::gtk
