#pragma once
// A program started with its standard input, output or error closed
// (`vantorelle >&- 2>&-`, a service manager) would hand those numbers to the
// first files it opens, and every line for stdout or stderr would then land
// in one of them (the instance lock, an index). Each program calls this
// first, before it opens anything.

namespace foundation {

/// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null.
void openClosedStandardStreams();

} // namespace foundation
