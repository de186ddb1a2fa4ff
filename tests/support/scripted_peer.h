// A peer for link-level tests that knows nothing of the hub: each request
// payload the program sends is answered with the reply the test set for it.
#pragma once

#include <map>
#include <string>

namespace testing_support {

class ScriptedPeer {
 public:
  ScriptedPeer();   // attaches itself to the virtual FT232
  void Attach();    // again, after the virtual FT232 was reset
  ~ScriptedPeer();  // detaches
  // Answers every Frame whose payload is request with these raw bytes.
  void Answer(const std::string& requestPayload, const std::string& replyBytes);
  void Clear() { replies_.clear(); }

 private:
  static void OnWrite(const uint8_t* bytes, uint32_t count, void* self);
  std::map<std::string, std::string> replies_;
};

}  // namespace testing_support
