#pragma once
// The secret that the desktop's Secret Service (GNOME Keyring, KWallet, through libsecret) keeps
// for this user and that the page wraps its password-sealing key with: a copy of the profile
// folder alone opens nothing. Where no Secret Service runs the page keeps its own key, private
// to the user only by the folder's modes.
//
// Asked for on the window's thread and answered there: libsecret's calls are asynchronous on
// that thread's main loop, so the window never waits on D-Bus, nor on an unlock prompt.

#include <memory>
#include <string>
#include <vector>

#include "bridge/reply.hpp"

namespace tessel::shell {

class SealingSecret {
public:
    SealingSecret() = default;
    SealingSecret(const SealingSecret&) = delete;
    SealingSecret& operator=(const SealingSecret&) = delete;

    // Answers the secret as base64 text (made and stored there the first time), null where no
    // Secret Service runs, or an error text where one runs but would not give it (a locked
    // keyring whose prompt was dismissed, a refused store). Window thread only.
    void get(bridge::ReplyPtr reply);

private:
    struct Ask;
    void finish(bool ok, Json answer);

    std::vector<bridge::ReplyPtr> waiting_;
    bool asking_ = false;
    // Once known, a secret (or the absence of a Secret Service) is answered at once; a refusal
    // is not kept, so that a later call asks again (the user may unlock the keyring meanwhile).
    std::unique_ptr<Json> known_;
};

}  // namespace tessel::shell
