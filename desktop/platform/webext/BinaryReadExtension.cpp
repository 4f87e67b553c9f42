// Loaded by WebKit into the web process. Gives the app's own top frame one
// hidden function through which the channel script reads a binary answer:
// the read goes to the window as a user message, and the bytes come back in
// a memory file, read straight into the page's ArrayBuffer. The
// window checks the channel token and the reference; nothing is checked or
// kept here.
#include "platform/BinaryReadMessages.h"
#include "platform/EmbeddedAssets.h"

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

using namespace tessarine::platform;

struct PendingRead {
    JSCValue* resolve;
    JSCValue* reject;
};

void settle(PendingRead* pending, JSCValue* resolveWith, const char* rejectWith) {
    if (resolveWith != nullptr) {
        g_object_unref(jsc_value_function_call(pending->resolve, JSC_TYPE_VALUE, resolveWith, G_TYPE_NONE));
    } else {
        g_object_unref(jsc_value_function_call(pending->reject, G_TYPE_STRING, rejectWith, G_TYPE_NONE));
    }
    g_object_unref(pending->resolve);
    g_object_unref(pending->reject);
    delete pending;
}

// A buffer of the page's own (JavaScriptCore keeps array buffers in its
// own cage, so memory from elsewhere cannot become one), filled from the file.
JSCValue* bufferFromFile(JSCContext* context, int fd, std::size_t size) {
    JSCValue* constructor = jsc_context_get_value(context, "ArrayBuffer");
    JSCValue* buffer = jsc_value_constructor_call(constructor, G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
    g_object_unref(constructor);
    gsize length = 0;
    auto* data = buffer != nullptr ? static_cast<std::uint8_t*>(jsc_value_array_buffer_get_data(buffer, &length)) : nullptr;
    if (buffer == nullptr || length != size || (size > 0 && data == nullptr)) {
        if (buffer != nullptr) g_object_unref(buffer);
        return nullptr;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) {
            g_object_unref(buffer);
            return nullptr;
        }
        done += static_cast<std::size_t>(n);
    }
    return buffer;
}

void onReply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingRead*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (reply == nullptr) {
        settle(pending, nullptr, error != nullptr ? error->message : "The binary answer could not be read");
        if (error != nullptr) g_error_free(error);
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    guint64 size = 0;
    const char* refusal = "";
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE(kBinaryReadReplyType))) {
        g_variant_get(parameters, kBinaryReadReplyForm, &size, &refusal);
    } else {
        refusal = "The binary answer could not be read";
    }
    GUnixFDList* files = webkit_user_message_get_fd_list(reply);
    if (*refusal != '\0' || files == nullptr || g_unix_fd_list_get_length(files) != 1) {
        settle(pending, nullptr, *refusal != '\0' ? refusal : "The binary answer could not be read");
        g_object_unref(reply);
        return;
    }
    const int fd = g_unix_fd_list_get(files, 0, nullptr);
    JSCValue* buffer = fd < 0 ? nullptr : bufferFromFile(jsc_value_get_context(pending->resolve), fd, size);
    if (fd >= 0) close(fd);
    if (buffer != nullptr) {
        settle(pending, buffer, nullptr);
        g_object_unref(buffer);
    } else {
        settle(pending, nullptr, "The binary answer could not be read into the page");
    }
    g_object_unref(reply);
}

// (token, reference, resolve, reject)
void readBinary(const char* token, const char* reference, JSCValue* resolve, JSCValue* reject, gpointer page) {
    if (token == nullptr || reference == nullptr || !jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) {
        return;
    }
    auto* pending = new PendingRead{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
    WebKitUserMessage* message =
        webkit_user_message_new(kBinaryReadMessage, g_variant_new(kBinaryReadRequestType, token, reference));
    webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, onReply, pending);
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    const char* uri = webkit_frame_get_uri(frame);
    const std::string appPrefix = std::string(kAppOrigin) + "/";
    if (!webkit_frame_is_main_frame(frame) || uri == nullptr || std::strncmp(uri, appPrefix.c_str(), appPrefix.size()) != 0) {
        return;
    }
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* function = jsc_value_new_function(context, kBinaryReadFunction, G_CALLBACK(readBinary), g_object_ref(page),
                                                g_object_unref, G_TYPE_NONE, 4, G_TYPE_STRING, G_TYPE_STRING,
                                                JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* global = jsc_context_get_global_object(context);
    // Configurable, so the channel script takes it away before page scripts run.
    jsc_value_object_define_property_data(global, kBinaryReadFunction, JSC_VALUE_PROPERTY_CONFIGURABLE, function);
    g_object_unref(global);
    g_object_unref(function);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared),
                     nullptr);
}
