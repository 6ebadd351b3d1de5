// The page's alert, confirm and prompt boxes, and the view's context menu.
#include "platform/webview/webview_impl.hpp"

namespace vt::webview {
namespace {

// WebKit's own box is drawn inside the view and titled with the page's address, which is no
// business of the user's. These are the program's own: its name as the title, modal over the
// main window. They are answered asynchronously, so the main loop (and the sessions' output)
// goes on while one is open.
struct ScriptDialogState {
    WebKitScriptDialog* dialog;
    GtkWidget* entry = nullptr;
    bool answered = false;
};

void on_script_dialog_response(GtkDialog* box, gint response, gpointer data) {
    auto* state = static_cast<ScriptDialogState*>(data);
    const bool ok = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(state->dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(state->dialog, ok);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // No text set means null for the page: what a cancelled prompt answers.
            if (ok) webkit_script_dialog_prompt_set_text(state->dialog, gtk_entry_get_text(GTK_ENTRY(state->entry)));
            break;
        default:
            break;
    }
    state->answered = true;
    webkit_script_dialog_close(state->dialog);
    gtk_widget_destroy(GTK_WIDGET(box));
}

void on_script_dialog_destroyed(GtkWidget*, gpointer data) {
    auto* state = static_cast<ScriptDialogState*>(data);
    if (!state->answered) {
        if (webkit_script_dialog_get_dialog_type(state->dialog) != WEBKIT_SCRIPT_DIALOG_ALERT &&
            webkit_script_dialog_get_dialog_type(state->dialog) != WEBKIT_SCRIPT_DIALOG_PROMPT)
            webkit_script_dialog_confirm_set_confirmed(state->dialog, FALSE);
        webkit_script_dialog_close(state->dialog);
    }
    webkit_script_dialog_unref(state->dialog);
    delete state;
}

}  // namespace

gboolean WebviewApp::Impl::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    static_cast<Impl*>(data)->show_script_dialog(dialog);
    return TRUE;
}

void WebviewApp::Impl::show_script_dialog(WebKitScriptDialog* dialog) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    GtkWindow* parent = main_window ? main_window->gtk() : nullptr;
    GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                            webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), options.product_name.c_str());
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(box), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(box), FALSE);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);

    auto* state = new ScriptDialogState{webkit_script_dialog_ref(dialog)};
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        state->entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(state->entry), webkit_script_dialog_prompt_get_default_text(dialog));
        gtk_entry_set_activates_default(GTK_ENTRY(state->entry), TRUE);
        gtk_widget_set_size_request(state->entry, 320, -1);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), state->entry, FALSE,
                         FALSE, 0);
    }
    g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), state);
    // Also when the box goes without an answer (the window closing under it): the page waits
    // for one, so it is told "cancelled".
    g_signal_connect(box, "destroy", G_CALLBACK(on_script_dialog_destroyed), state);
    gtk_widget_show_all(box);
    // Enter answers OK, as in a browser; Escape cancels.
    gtk_widget_grab_focus(state->entry ? state->entry : gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK));
    gtk_window_present(GTK_WINDOW(box));
}

// The view's own menu offers browsing (back, reload, inspect) that has no place in this window:
// a reload would drop every tab. Text fields keep theirs, for cut, copy and paste.
gboolean WebviewApp::Impl::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

}  // namespace vt::webview
