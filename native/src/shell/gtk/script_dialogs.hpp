#pragma once
// The page's alert(), confirm() and prompt() answered by message dialogs of the application.
#include <webkit2/webkit2.h>

#include <string>

namespace shell::gtk {

// From now on the view's script dialogs are message dialogs titled `title`, modal to the
// view's window, with the page's text as their message: OK for an alert; OK and Cancel for a
// confirmation and a prompt (closing the dialog is Cancel). The question before leaving a page
// keeps WebKit's own dialog.
void answer_script_dialogs(WebKitWebView* view, const std::string& title);

}  // namespace shell::gtk
