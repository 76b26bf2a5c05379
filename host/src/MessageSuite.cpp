// The message and progress suites: recorded by the host the handle leads to.
// Handles that lead to no host (null, foreign pointers) go to standard error.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "Suites.h"
#include "ofxhost/EffectNode.h"
#include "ofxhost/Host.h"

namespace ofxhost {

namespace {

// Null when the handle is null or no effect's; callers test for that before recording.
Host* hostOf(void* handle) {
    EffectNode* node = handle ? EffectNode::fromHandle(handle) : nullptr;
    return node ? &node->host() : nullptr;
}

std::string format(const char* fmt, va_list args) {
    if (!fmt) return {};
    // The measuring pass uses up the list it reads, so it gets a copy and args stays fresh for the
    // real print.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // An empty text gives 0 and a formatting error a negative count; both end as an empty string.
    if (n <= 0) return {};
    // vsnprintf also writes a terminating null: for "abc" n is 3, the buffer holds 4, and the
    // resize cuts it back to 3.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), fmt, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

OfxStatus record(void* handle, const char* type, const char* id, const std::string& text) {
    // A std::string must not be built from a null pointer, so a null type or id becomes "".
    HostMessage message{type ? type : "", id ? id : "", text};
    if (Host* host = hostOf(handle))
        host->recordMessage(message);
    else
        std::fprintf(stderr, "%s: %s\n", message.type.c_str(), message.text.c_str());
    // Nobody is asked: a question is answered yes at once, with or without a host.
    if (message.type == kOfxMessageQuestion) return kOfxStatReplyYes;
    return kOfxStatOK;
}

OfxStatus message(void* handle, const char* type, const char* id, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The status is held in a variable because va_end has to run in this function before it
    // returns.
    const OfxStatus status = guarded([&] { return record(handle, type, id, format(fmt, args)); });
    va_end(args);
    return status;
}

// Recorded just as message does, with nothing to mark it as persistent.
OfxStatus setPersistentMessage(void* handle, const char* type, const char* id, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const OfxStatus status = guarded([&] { return record(handle, type, id, format(fmt, args)); });
    va_end(args);
    return status;
}

OfxStatus clearPersistentMessage(void*) {
    return kOfxStatOK;
}

// The third argument is ignored. Without a host the progress calls record nothing and still return
// OK.
OfxStatus progressStartV2(void* handle, const char* text, const char*) {
    if (Host* host = hostOf(handle)) host->recordProgress(std::string("start ") + (text ? text : ""));
    return kOfxStatOK;
}

OfxStatus progressStartV1(void* handle, const char* text) {
    return progressStartV2(handle, text, nullptr);
}

// std::to_string writes six decimals, so 0.5 is recorded as "update 0.500000".
OfxStatus progressUpdate(void* handle, double progress) {
    if (Host* host = hostOf(handle)) host->recordProgress("update " + std::to_string(progress));
    return kOfxStatOK;
}

OfxStatus progressEnd(void* handle) {
    if (Host* host = hostOf(handle)) host->recordProgress("end");
    return kOfxStatOK;
}

const OfxMessageSuiteV1 kMessageV1 = {message};
// Both versions share one message function, so a plain message is handled alike through either.
const OfxMessageSuiteV2 kMessageV2 = {message, setPersistentMessage, clearPersistentMessage};
const OfxProgressSuiteV1 kProgressV1 = {progressStartV1, progressUpdate, progressEnd};
const OfxProgressSuiteV2 kProgressV2 = {progressStartV2, progressUpdate, progressEnd};

}  // namespace

const OfxMessageSuiteV1* messageSuiteV1() {
    return &kMessageV1;
}
const OfxMessageSuiteV2* messageSuiteV2() {
    return &kMessageV2;
}
const OfxProgressSuiteV1* progressSuiteV1() {
    return &kProgressV1;
}
const OfxProgressSuiteV2* progressSuiteV2() {
    return &kProgressV2;
}

}  // namespace ofxhost
