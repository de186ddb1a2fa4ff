// The scripted peer: a table from request payload to reply bytes.
#include "support/scripted_peer.h"

#include "hubsim/virtual_ft232.h"

namespace testing_support {

// The raw this pointer is registered with the virtual FT232, so the object must stay at one
// address until its destructor detaches it.
ScriptedPeer::ScriptedPeer() { vft::SetPeer(&ScriptedPeer::OnWrite, this); }
void ScriptedPeer::Attach() { vft::SetPeer(&ScriptedPeer::OnWrite, this); }
ScriptedPeer::~ScriptedPeer() { vft::SetPeer(nullptr, nullptr); }

void ScriptedPeer::Answer(const std::string& requestPayload, const std::string& replyBytes) {
  replies_[requestPayload] = replyBytes;
}

// Takes each write as one whole Frame and drops its length and checksum bytes unchecked: 02 11 14
// 25 looks up 11 14. An unlisted payload gets silence.
void ScriptedPeer::OnWrite(const uint8_t* bytes, uint32_t count, void* self) {
  auto* peer = static_cast<ScriptedPeer*>(self);
  // A shorter write would make the unsigned count - 2 wrap round.
  if (count < 2) return;
  std::string payload(reinterpret_cast<const char*>(bytes) + 1, count - 2);
  auto it = peer->replies_.find(payload);
  if (it == peer->replies_.end()) return;
  vft::PeerSend(reinterpret_cast<const uint8_t*>(it->second.data()), uint32_t(it->second.size()));
}

}  // namespace testing_support
