#pragma once
// The App's process-wide state back to a fresh process's, for fixtures: every singleton and test
// hook the App keeps across screens.

namespace tv::test {

// Screens' shared marks first, then the router, then each service before what it uses, then
// text, scale and the recorded haptics, and last the hooks tests replace. The profile page's URL
// launcher has a setter but no way back: the tests that replace it do so per test.
void resetProcessState();

} // namespace tv::test
