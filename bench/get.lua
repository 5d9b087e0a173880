-- A plain GET of the URL on the command line (health, task list, file downloads, nginx).
package.path = (os.getenv("BENCH_LUA_DIR") or "bench") .. "/?.lua;" .. package.path
local common = require("common")
common.install()
common.count_requests()
