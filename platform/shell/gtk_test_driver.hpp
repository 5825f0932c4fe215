// Test-only remote control of the pages, compiled in only with the build option VELMORA_TEST_DRIVER (the
// test builds; never the package). Inactive unless the environment variable VELMORA_TEST_DRIVER names a
// Unix socket that a test listens on.
//
// Protocol, one JSON object per line each way:
//   in:  {"id": 1, "window": "main", "script": "<body of an async function>"}
//   out: {"id": 1, "ok": true, "value": <what the body returned>} or {"id": 1, "ok": false, "error": "..."}
#pragma once

namespace velmora::platform::shell::gtk {

class GtkShellApp;

void start_test_driver_if_asked(GtkShellApp& app);

}  // namespace velmora::platform::shell::gtk
