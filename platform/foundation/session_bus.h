#pragma once
// Whether this run has a D-Bus session bus. With none named, libdbus on X would start one itself
// (dbus-launch), and that bus outlives the program for as long as the X server runs; a program
// that finds none names an address that no transport serves instead, so nothing starts one.
#include <QByteArray>

namespace tv {

// The session bus address of a run that has none.
inline constexpr char kNoSessionBus[] = "disabled:";

// False when DBUS_SESSION_BUS_ADDRESS is unset, empty or kNoSessionBus.
bool sessionBusNamed();

// Before anything reaches for the bus: with no address named and no user bus at
// $XDG_RUNTIME_DIR/bus (which libdbus would use), names kNoSessionBus. True when it did.
bool keepFromStartingASessionBus();

} // namespace tv
