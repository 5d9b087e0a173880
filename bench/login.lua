-- POST login for the seeded users in turn. BENCH_EMAILS: comma-separated addresses,
-- BENCH_PASSWORD: their password.
package.path = (os.getenv("BENCH_LUA_DIR") or "bench") .. "/?.lua;" .. package.path
local common = require("common")
common.install()

local requests = {}
local next_index = 1

function init(args)
  local password = os.getenv("BENCH_PASSWORD")
  local headers = { ["Content-Type"] = "application/json", ["Host"] = wrk.host }
  for _, email in ipairs(common.list("BENCH_EMAILS")) do
    local body = string.format('{"email":"%s","password":"%s"}', email, password)
    requests[#requests + 1] = wrk.format("POST", nil, headers, body)
  end
  next_index = ((thread_index or 0) * 13) % #requests + 1
end

function request()
  local r = requests[next_index]
  next_index = next_index % #requests + 1
  return r
end
