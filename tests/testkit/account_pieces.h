#pragma once
// What every piece of account state the list holds shows now, by its name (pieces that show
// nothing, the bookkeeping, are left out).
#include <map>
#include <string>

#include "session/account_state.h"

namespace tv::test {

inline std::map<std::string, std::string> shownAccountPieces()
{
    std::map<std::string, std::string> out;
    for (const AccountState::Piece &piece : AccountState::pieces())
        if (piece.shown)
            out[piece.name.toStdString()] = piece.shown();
    return out;
}

} // namespace tv::test
