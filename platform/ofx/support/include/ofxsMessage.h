#ifndef OFXS_MESSAGE_H
#define OFXS_MESSAGE_H

// Message kinds and replies of the message suite.

namespace OFX {
namespace Message {

enum MessageTypeEnum {
    eMessageFatal,
    eMessageError,
    eMessageWarning,
    eMessageMessage,
    eMessageLog,
    eMessageQuestion
};

enum MessageReplyEnum { eMessageReplyOK, eMessageReplyYes, eMessageReplyNo, eMessageReplyFailed };

}  // namespace Message
}  // namespace OFX

#endif  // OFXS_MESSAGE_H
