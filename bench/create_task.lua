-- POST a task to the URL on the command line (the scratch project, so that the listed
-- project keeps its 200 tasks). BENCH_ASSIGNEES: user ids to assign the tasks to, in turn.
package.path = (os.getenv("BENCH_LUA_DIR") or "bench") .. "/?.lua;" .. package.path
local common = require("common")
common.install()

local assignees = {}
local n = 0

function init(args)
  assignees = common.list("BENCH_ASSIGNEES")
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/json"
end

function request()
  n = n + 1
  local body = string.format(
    '{"title":"Load task %d-%d","description":"Created under load: check the checkout ' ..
    'flow on mobile and report the results","priority":"high",' ..
    '"due_date":"2030-06-01T12:00:00Z","assigned_to_id":%s}',
    thread_index or 0, n, assignees[n % #assignees + 1] or "null")
  return wrk.format(nil, nil, nil, body)
end
