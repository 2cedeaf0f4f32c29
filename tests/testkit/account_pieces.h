#pragma once
// What every piece of account state the list holds shows now, by its name (pieces that show
// nothing, the bookkeeping, are left out).
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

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

// The fake backend's reads behind the account's screens (method, path).
inline const std::vector<std::pair<QByteArray, QString>> &screenReads()
{
    static const std::vector<std::pair<QByteArray, QString>> reads{
        {"GET", "/affiliate"}, {"POST", "/affiliate"}, {"GET", "/commission"}, {"POST", "/commission"},
        {"GET", "/wallet"},    {"POST", "/wallet"},    {"GET", "/bonus"},      {"POST", "/device"},
        {"GET", "/order"},     {"GET", "/notices"},    {"GET", "/ticket"},
    };
    return reads;
}

} // namespace tv::test
