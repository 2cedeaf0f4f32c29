#pragma once
// A secret store whose token read waits until the test answers it (a keyring that asks to be
// unlocked), so the start's stored sign-in is still being read.
#include "core/async.h"
#include "session/session_secrets.h"

namespace tv::test {

struct HeldSecrets : MemorySessionSecrets {
    Completion<void> answer;
    QCoro::Task<std::optional<QString>> readToken() override
    {
        auto waiting = answer.wait();
        co_await waiting;
        auto read = MemorySessionSecrets::readToken();
        co_return co_await read;
    }
};

} // namespace tv::test
