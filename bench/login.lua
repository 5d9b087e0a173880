-- POST login for the seeded users in turn. BENCH_EMAILS: comma-separated addresses,
-- BENCH_PASSWORD: their password.
package.path = (os.getenv("BENCH_LUA_DIR") or "bench") .. "/?.lua;" .. package.path
local common = require("common")
common.install()

local requests = {}
local next_request

function init(args)
  local password = os.getenv("BENCH_PASSWORD")
  local headers = { ["Content-Type"] = "application/json", ["Host"] = wrk.host }
  for _, email in ipairs(common.list("BENCH_EMAILS")) do
    local body = string.format('{"email":"%s","password":"%s"}', email, password)
    requests[#requests + 1] = wrk.format("POST", nil, headers, body)
  end
  next_request = common.cycle(requests, 13)
end

function request()
  return next_request()
end
