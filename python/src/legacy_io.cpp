/*
 * Runs the legacy record reader and writer so that a failure becomes an exception carrying their
 * message. Each call goes through with_messages, which points message_sink at a local string,
 * installs capture as the message handler, runs the call and puts the former handler back. The
 * mutex is held throughout, since handler and sink are process-wide.
 */
#include "legacy_io.h"

#include <mutex>

#include "vorrask/messages.hpp"
#include "vorrask/rpc_model.hpp"

namespace vorrask_py {

namespace {

// The message hook is one pointer for the whole process: calls that want
// their message back take turns.
std::mutex hook_mutex;
std::string* message_sink = nullptr;

void capture(const char* text) {
    if (!message_sink) return;
    // Text without an English version is passed on unchanged, so the message is not lost.
    const std::string english = vorrask::english_message(text);
    *message_sink += english.empty() ? std::string(text) : english;
}

template <class Call>
void with_messages(const char* what, const std::string& path, Call call) {
    std::string messages;
    int ok;
    {
        std::lock_guard<std::mutex> lock(hook_mutex);
        message_sink = &messages;
        const Message_Box_Handler previous = Set_Message_Box_Handler(capture);
        ok = call();
        Set_Message_Box_Handler(previous);
        message_sink = nullptr;
    }
    // Messages from a successful call are dropped.
    if (!ok)
        throw vorrask::Error(path + ": " + what + " failed" +
                             (messages.empty() ? std::string() : ": " + messages));
}

}  // namespace

_rpc_2 legacy_read(const std::string& path) {
    _rpc_2 rpc{};
    CLASS_RFM rfm;
    with_messages("reading", path, [&] { return rfm.ReadRPCParameters(path.c_str(), &rpc); });
    return rpc;
}

void legacy_write(const std::string& path, const _rpc_2& rpc) {
    CLASS_RFM rfm;
    with_messages("writing", path, [&] { return rfm.WriteRPCParameters(path.c_str(), rpc); });
}

}  // namespace vorrask_py
