/*
 * Lets a plug-in show text to the user through the host, with the kind of message chosen by
 * string. The later table adds messages that stay up until they are cleared.
 */
#ifndef OFX_MESSAGE_H
#define OFX_MESSAGE_H

#include "ofxCore.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kOfxMessageSuite "OfxMessageSuite"

#define kOfxMessageFatal "OfxMessageFatal"
#define kOfxMessageError "OfxMessageError"
#define kOfxMessageWarning "OfxMessageWarning"
#define kOfxMessageMessage "OfxMessageMessage"
#define kOfxMessageLog "OfxMessageLog"
/* The answer comes back as the status of the call, kOfxStatReplyYes or kOfxStatReplyNo, so
   kOfxStatOK is not the result to test for. */
#define kOfxMessageQuestion "OfxMessageQuestion"

/** Message suite, version 1.  format is printf-like. */
typedef struct OfxMessageSuiteV1 {
    OfxStatus (*message)(void* handle, const char* messageType, const char* messageId, const char* format,
                         ...);
} OfxMessageSuiteV1;

/** Message suite, version 2: adds persistent messages. */
typedef struct OfxMessageSuiteV2 {
    /* Same signature and position as in version 1. */
    OfxStatus (*message)(void* handle, const char* messageType, const char* messageId, const char* format,
                         ...);
    OfxStatus (*setPersistentMessage)(void* handle, const char* messageType, const char* messageId,
                                      const char* format, ...);
    OfxStatus (*clearPersistentMessage)(void* handle);
} OfxMessageSuiteV2;

#ifdef __cplusplus
}
#endif

#endif /* OFX_MESSAGE_H */
