/*
 * Builds the web view and its window, then connects the page to the rest of the program through
 * static callbacks that get the MainWindow as their user data. Page requests go to serve_page(),
 * which answers from the asset table; bridge calls go through on_call() to the dispatcher, and the
 * answers return by way of the main thread. Navigation is sorted into page, download or refusal,
 * and a download then passes through on_download() to on_decide_destination(). The constructor
 * loads the page last, once the handlers are in place, and the object must stay at its address
 * while they can fire.
 */
#include "main_window.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <system_error>

#include "bridge_script.hpp"
#include "common/log.hpp"
#include "lib/app_config.hpp"
#include "lib/download_name.hpp"
#include "main_thread.hpp"

namespace halcyonbay::app {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr() stops at the end of a shorter text, which then simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

bool is_page_uri(std::string_view uri) {
  // The slash is needed: without it, a longer host name that begins with the page's origin would
  // pass as the page.
  return uri == lib::PAGE_ORIGIN || starts_with(uri, std::string(lib::PAGE_ORIGIN) + "/");
}

// Files the page itself made (an export): saved, never shown in place of the page.
bool is_page_made_file(std::string_view uri) {
  return starts_with(uri, "blob:" + std::string(lib::PAGE_ORIGIN) + "/") ||
         starts_with(uri, "data:");
}

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  // WebKit does not take over the error, so it is freed here.
  g_error_free(error);
}

// Answers one call on the main thread, where WebKit's reply objects must be used.
void reply_on_main_thread(WebKitScriptMessageReply* reply, JSCContext* context,
                          Result<std::string> answer) {
  // The first character tells the bridge how to settle its promise: a result of null travels as
  // "1null" and resolves, while "0" and a sentence reject.
  std::string text = answer ? "1" + *answer : "0" + answer.error().message;
  // Takes over the references on_call() took and drops them after replying, so each call must be
  // answered exactly once. Without an answer the page's promise stays pending and both objects
  // stay alive.
  on_main_thread([reply, context, text = std::move(text)] {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_bytes_unref(bytes);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

}  // namespace

MainWindow::MainWindow(GtkApplication* application, const lib::CommandDispatcher& dispatcher,
                       GtkAppHandle& handle, lib::AssetTable assets, MainWindowOptions options)
    : dispatcher_(dispatcher), assets_(assets), options_(std::move(options)) {
  const std::string data = (options_.webview_data / "data").string();
  const std::string cache = (options_.webview_data / "cache").string();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  const std::string scheme(lib::PAGE_SCHEME);
  // The callback keeps a bare pointer to this window, with no destroy notification.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &MainWindow::serve_page, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Makes WebKit treat the page's scheme as a secure origin, as it does https.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  g_signal_connect(context, "download-started", G_CALLBACK(&MainWindow::on_download), this);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string page_pattern = std::string(lib::PAGE_ORIGIN) + "/*";
  // A null-terminated list of patterns; the bridge is injected only into pages that match it.
  const gchar* allow[] = {page_pattern.c_str(), nullptr};
  WebKitUserScript* bridge = webkit_user_script_new(
      std::string(BRIDGE_SCRIPT).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  const std::string handler(MESSAGE_HANDLER_NAME);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(&MainWindow::on_call), this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              options_.write_console_to_stdout);

  // Built with g_object_new because the context and the content manager can only be given at
  // construction.
  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  // The view holds its own references from here on, so the local ones are dropped.
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&MainWindow::on_create), this);

  window_ = GTK_WINDOW(gtk_application_window_new(application));
  gtk_window_set_title(window_, std::string(lib::config::PRODUCT_NAME).c_str());
  gtk_window_set_default_size(window_, lib::config::WINDOW_WIDTH, lib::config::WINDOW_HEIGHT);
  GdkGeometry minimum{};
  minimum.min_width = lib::config::WINDOW_MIN_WIDTH;
  minimum.min_height = lib::config::WINDOW_MIN_HEIGHT;
  // The flag tells GTK which fields of the structure count; the others are left at zero.
  gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  // The container takes over the view's floating reference, so the view lives as long as the
  // window holds it.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(GTK_WIDGET(window_));

  // Attached before loading, so events have a view to go to from the page's first script on.
  handle.attach(window_, view_);
  webkit_web_view_load_uri(view_, std::string(lib::PAGE_URL).c_str());
}

void MainWindow::serve_page(WebKitURISchemeRequest* request, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto served = window->assets_.serve(uri != nullptr ? uri : "");
  if (!served) {
    finish_with_error(request, served.error().message);
    return;
  }
  // On the heap because WebKit reads the stream after this function has returned; the bytes object
  // deletes the string when its last reference goes.
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // A bare media type: WebKit takes parameters after it as part of the type. Text is UTF-8. With
  // headers of our own the type must be among them too, or style sheets go unread.
  const std::string type(served->media_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(lib::config::CONTENT_SECURITY_POLICY).c_str());
  // Keeps WebKit from guessing a type other than the declared one.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Keeps responses out of the cache, so the page comes from the embedded files on each load.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request, response and stream hold what they still need; these calls drop only the local
  // references.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean MainWindow::on_call(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // The answer may come from another thread after this handler has returned, so the context and
  // the reply are both kept alive until then.
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  if (!jsc_value_is_string(value)) {
    reply_on_main_thread(reply, context, fail("Halcyonbay could not read this request."));
    // TRUE tells WebKit the reply is taken care of, even when it comes later.
    return TRUE;
  }
  gchar* raw = jsc_value_to_string(value);
  std::string message = raw != nullptr ? raw : "";
  g_free(raw);
  const auto newline = message.find('\n');
  std::string name = message.substr(0, newline);
  // Splits at the first newline only: "name\n{"a":1}" gives "name" and {"a":1}. Without a newline
  // the whole message is the name and the arguments are an empty object.
  std::string args = newline == std::string::npos ? "{}" : message.substr(newline + 1);
  window->dispatcher_.call(name, std::move(args), [reply, context](Result<std::string> answer) {
    reply_on_main_thread(reply, context, std::move(answer));
  });
  return TRUE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE leaves other decisions, such as those about responses, to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A missing address becomes empty text, matches neither test below and is refused.
  const std::string_view target = uri != nullptr ? uri : "";
  if (is_page_uri(target)) {
    webkit_policy_decision_use(decision);
  } else if (is_page_made_file(target)) {
    // Turns the navigation into a download, which arrives at on_download() while the page stays in
    // view.
    webkit_policy_decision_download(decision);
  } else {
    // A link out, a dropped file, a script sending the page elsewhere: the page stays.
    log::info("shell", "Refused navigation to {}", target);
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no second window, whatever asks for one
}

void MainWindow::on_download(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  // Connected for each download, since the destination is asked for on the download object itself.
  g_signal_connect(download, "decide-destination", G_CALLBACK(&MainWindow::on_decide_destination),
                   self);
}

gboolean MainWindow::on_decide_destination(WebKitDownload* download, gchar* suggested,
                                           gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  std::error_code error;
  // The error code form does not throw on a file system failure; an exception must not pass
  // through the C code that calls this handler.
  std::filesystem::create_directories(window->options_.downloads, error);
  const auto target =
      lib::free_download_path(window->options_.downloads, suggested != nullptr ? suggested : "");
  // Gives null when the path cannot be written as a URI, for example when it is not absolute; the
  // download is then cancelled below.
  gchar* target_uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  // Should a file appear under that name meanwhile, the download fails instead of replacing it.
  webkit_download_set_allow_overwrite(download, FALSE);
  if (target_uri != nullptr) webkit_download_set_destination(download, target_uri);
  g_free(target_uri);
  if (target_uri == nullptr) webkit_download_cancel(download);
  return TRUE;
}

}  // namespace halcyonbay::app
