#pragma once

// The few facts of the engine link that differ between operating systems, one file per system.
// The interpreter paths are declared with the discovery that uses them.

namespace voxate {

// The exit code to report for an engine process that ended with `code`; `crashed` when the
// system ended it rather than the engine itself.
int reportedExitCode(int code, bool crashed);

} // namespace voxate
