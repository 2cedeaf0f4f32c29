#pragma once
// The user's base folders by the XDG base directory rules: XDG_CONFIG_HOME and XDG_DATA_HOME
// count only when they hold an absolute path; anything else (unset, empty, relative) means
// ~/.config and ~/.local/share. Every part of the program asks here, so they all agree.
#include <QString>

namespace tv {

// $HOME, else the account's home folder, else "/".
QString userHomeFolder();
QString xdgConfigHome();
QString xdgDataHome();

} // namespace tv
