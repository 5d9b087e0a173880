-- GET one task with all its associations, going through the seeded tasks in turn.
-- BENCH_PATH_PREFIX: "/api/v1/projects/<id>/tasks/"; BENCH_TASK_IDS: "1,2,...".
package.path = (os.getenv("BENCH_LUA_DIR") or "bench") .. "/?.lua;" .. package.path
local common = require("common")
common.install()

local requests = {}
local next_request

function init(args)
  local prefix = os.getenv("BENCH_PATH_PREFIX")
  for _, id in ipairs(common.list("BENCH_TASK_IDS")) do
    requests[#requests + 1] = wrk.format("GET", prefix .. id)
  end
  next_request = common.cycle(requests, 37)
end

function request()
  return next_request()
end
