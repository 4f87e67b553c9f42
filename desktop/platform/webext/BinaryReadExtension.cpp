// Loaded by WebKit into the web process. Gives the app's own top frame a
// hidden function through which the channel script runs a command and takes
// the binary answer it names in the same trip: the command goes to the
// window as a user message, and the bytes come back in a memory file, read
// straight into a new ArrayBuffer of the page's, or over the start of one
// the caller owns and passes in (its pages are already touched). The window
// checks the channel token and the reference; nothing is checked or kept
// here.
#include "platform/BinaryReadMessages.h"
#include "platform/EmbeddedAssets.h"

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

using namespace tessarine::platform;

struct PendingCall {
    JSCValue* resolve;
    JSCValue* reject;
    JSCValue* destination = nullptr;  // the caller's own ArrayBuffer, or none
};

void settle(PendingCall* pending, JSCValue* resolveWith, const char* rejectWith) {
    if (resolveWith != nullptr) {
        g_object_unref(jsc_value_function_call(pending->resolve, JSC_TYPE_VALUE, resolveWith, G_TYPE_NONE));
    } else {
        g_object_unref(jsc_value_function_call(pending->reject, G_TYPE_STRING, rejectWith, G_TYPE_NONE));
    }
    g_object_unref(pending->resolve);
    g_object_unref(pending->reject);
    if (pending->destination != nullptr) g_object_unref(pending->destination);
    delete pending;
}

bool readAll(int fd, std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The first size bytes of the buffer, filled from the file, when it holds
// that many; false leaves the buffer as it was but for what was read.
bool fillBuffer(JSCValue* buffer, int fd, std::size_t size) {
    gsize length = 0;
    auto* data = static_cast<std::uint8_t*>(jsc_value_array_buffer_get_data(buffer, &length));
    return length >= size && (size == 0 || data != nullptr) && readAll(fd, data, size);
}

// A buffer of the page's own (JavaScriptCore keeps array buffers in its
// own cage, so memory from elsewhere cannot become one), filled from the file.
JSCValue* bufferFromFile(JSCContext* context, int fd, std::size_t size) {
    JSCValue* constructor = jsc_context_get_value(context, "ArrayBuffer");
    JSCValue* buffer = jsc_value_constructor_call(constructor, G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
    g_object_unref(constructor);
    if (buffer != nullptr && !fillBuffer(buffer, fd, size)) {
        g_object_unref(buffer);
        return nullptr;
    }
    return buffer;
}

// A Uint8Array over the start of the caller's own buffer, filled from the
// file (its pages are already the page's, so nothing is touched for the
// first time); over a new buffer when the caller's is too small.
JSCValue* viewFromFile(JSCContext* context, JSCValue* destination, int fd, std::size_t size) {
    gsize length = 0;
    jsc_value_array_buffer_get_data(destination, &length);
    if (length >= size) {
        if (!fillBuffer(destination, fd, size)) return nullptr;
        return jsc_value_new_typed_array_with_buffer(destination, JSC_TYPED_ARRAY_UINT8, 0, static_cast<gssize>(size));
    }
    JSCValue* buffer = bufferFromFile(context, fd, size);
    if (buffer == nullptr) return nullptr;
    JSCValue* view = jsc_value_new_typed_array_with_buffer(buffer, JSC_TYPED_ARRAY_UINT8, 0, -1);
    g_object_unref(buffer);
    return view;
}

constexpr const char* kUnreadable = "The binary answer could not be read";

// The window's reply, or nothing (the read is settled) when it did not come.
WebKitUserMessage* replyOf(GObject* source, GAsyncResult* result, PendingCall* pending) {
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (reply == nullptr) settle(pending, nullptr, error != nullptr ? error->message : kUnreadable);
    if (error != nullptr) g_error_free(error);
    return reply;
}

// The reply's one memory file as a new ArrayBuffer (or as a view over the
// destination, when one is given), or nothing with the reason.
JSCValue* bufferFromReply(WebKitUserMessage* reply, JSCContext* context, JSCValue* destination, guint64 size,
                          const char** failure) {
    GUnixFDList* files = webkit_user_message_get_fd_list(reply);
    if (files == nullptr || g_unix_fd_list_get_length(files) != 1) {
        *failure = kUnreadable;
        return nullptr;
    }
    const int fd = g_unix_fd_list_get(files, 0, nullptr);
    JSCValue* buffer = fd < 0                    ? nullptr
                       : destination != nullptr ? viewFromFile(context, destination, fd, size)
                                                : bufferFromFile(context, fd, size);
    if (fd >= 0) close(fd);
    if (buffer == nullptr) *failure = "The binary answer could not be read into the page";
    return buffer;
}

// Settles with { answer: the JSON text, bytes: an ArrayBuffer, or a
// Uint8Array when the caller gave a destination, or null }.
void onInvokeReply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingCall*>(data);
    WebKitUserMessage* reply = replyOf(source, result, pending);
    if (reply == nullptr) return;
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    const char* answer = "";
    guint64 size = 0;
    const char* refusal = kUnreadable;
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE(kBinaryInvokeReplyType))) {
        g_variant_get(parameters, kBinaryInvokeReplyForm, &answer, &size, &refusal);
    }
    JSCContext* context = jsc_value_get_context(pending->resolve);
    const bool withBytes = *refusal == '\0' && webkit_user_message_get_fd_list(reply) != nullptr;
    JSCValue* buffer = withBytes ? bufferFromReply(reply, context, pending->destination, size, &refusal) : nullptr;
    if (*refusal != '\0') {
        settle(pending, nullptr, refusal);
    } else {
        JSCValue* settled = jsc_value_new_object(context, nullptr, nullptr);
        JSCValue* text = jsc_value_new_string(context, answer);
        JSCValue* bytes = buffer != nullptr ? JSC_VALUE(g_object_ref(buffer)) : jsc_value_new_null(context);
        jsc_value_object_set_property(settled, "answer", text);
        jsc_value_object_set_property(settled, "bytes", bytes);
        settle(pending, settled, nullptr);
        g_object_unref(bytes);
        g_object_unref(text);
        g_object_unref(settled);
    }
    if (buffer != nullptr) g_object_unref(buffer);
    g_object_unref(reply);
}

// (token, command name, arguments JSON, reference key, destination ArrayBuffer or null, resolve, reject)
void invokeWithBytes(const char* token, const char* name, const char* args, const char* referenceKey,
                     JSCValue* destination, JSCValue* resolve, JSCValue* reject, gpointer page) {
    if (token == nullptr || name == nullptr || args == nullptr || referenceKey == nullptr ||
        !jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) {
        return;
    }
    const bool toDestination = jsc_value_is_array_buffer(destination);
    if (!toDestination && !jsc_value_is_null(destination)) return;
    auto* pending = new PendingCall{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject)),
                                    toDestination ? JSC_VALUE(g_object_ref(destination)) : nullptr};
    WebKitUserMessage* message = webkit_user_message_new(
        kBinaryInvokeMessage, g_variant_new(kBinaryInvokeRequestType, token, name, args, referenceKey));
    webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, onInvokeReply, pending);
}

void defineHidden(JSCContext* context, const char* name, JSCValue* function) {
    JSCValue* global = jsc_context_get_global_object(context);
    // Configurable, so the channel script takes it away before page scripts run.
    jsc_value_object_define_property_data(global, name, JSC_VALUE_PROPERTY_CONFIGURABLE, function);
    g_object_unref(global);
    g_object_unref(function);
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    const char* uri = webkit_frame_get_uri(frame);
    const std::string appPrefix = std::string(kAppOrigin) + "/";
    if (!webkit_frame_is_main_frame(frame) || uri == nullptr || std::strncmp(uri, appPrefix.c_str(), appPrefix.size()) != 0) {
        return;
    }
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    defineHidden(context, kBinaryInvokeFunction,
                 jsc_value_new_function(context, kBinaryInvokeFunction, G_CALLBACK(invokeWithBytes),
                                        g_object_ref(page), g_object_unref, G_TYPE_NONE, 7, G_TYPE_STRING,
                                        G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE,
                                        JSC_TYPE_VALUE));
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared),
                     nullptr);
}
