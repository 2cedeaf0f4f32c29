#pragma once
// Run-time aids for the run script and the start-up benchmark, switched on by environment:
//   TARNVALE_SCREENSHOT=<file.png>   save the window once it has drawn, then keep running
//   TARNVALE_EXIT_AFTER_FIRST_FRAME=1 quit as soon as the first frame is on screen
//   TARNVALE_EXIT_AFTER_SCREENSHOT=1  take the screenshot (to TARNVALE_SCREENSHOT, else
//                                     kDefaultScreenshotFile in the current folder) and quit
//   TARNVALE_CLOSE_AFTER_MARK=<mark>  close the window as a user would, TARNVALE_CLOSE_DELAY_MS
//                                     (default 0) after that start-up mark is recorded
class QQuickWindow;

namespace tv {

inline constexpr const char *kDefaultScreenshotFile = "tarnvale-screenshot.png";

void installFirstFrameProbe(QQuickWindow *window);
// After the App has started (its start-up trace has begun).
void installCloseAfterMark(QQuickWindow *window);

} // namespace tv
