#pragma once
// Forbidden: the header moc is to include is an include too.
class Holder;
Q_MOC_INCLUDE("shell/kit/control.h")
