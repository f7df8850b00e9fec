// What the loader does with a file asked for that neither the archive set nor the data
// folder holds: after the loadable's own onNotFound (which may name the file in words of
// its own), the reporter installed here is told its name. A file named once is not named
// again, so the loadable's words win. The shell installs the damaged-input naming;
// without a reporter nothing more is said.
#pragma once

using missing_file_reporter_fn = void (*)(const char* name);
void SetMissingFileReporter(missing_file_reporter_fn reporter);
// The reporter installed (null without one).
missing_file_reporter_fn MissingFileReporter();
