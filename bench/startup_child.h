// The child side of the start-up benchmark: once the window has had its
// first paint, prints "shown VMRSS_KB" on stdout and leaves the event loop.
#pragma once

class QWidget;

namespace velmor::bench {

// Watches window; returns the event loop's exit code (0 once shown, 1 when
// no paint came within ten seconds).
int runUntilShown(QWidget& window);

} // namespace velmor::bench
