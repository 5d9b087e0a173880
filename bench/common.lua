-- Shared by the wrk scripts of the benchmark: the bearer token from the environment, thread
-- numbering, optional pacing, and one machine-readable result line for bench/report.py.
local M = {}

-- Filled in the setup environment only (done() runs there too).
local threads = {}

-- The token the harness got from one login with curl; absent for the public routes.
function M.auth()
  local token = os.getenv("TOKEN")
  if token and token ~= "" then
    wrk.headers["Authorization"] = "Bearer " .. token
  end
end

function M.setup(thread)
  thread:set("thread_index", #threads)
  threads[#threads + 1] = thread
end

local ffi = require("ffi")
ffi.cdef [[
typedef struct { long tv_sec; long tv_nsec; } bench_timespec;
int clock_gettime(int clk_id, bench_timespec *tp);
]]
local ts = ffi.new("bench_timespec")
local CLOCK_MONOTONIC = 1

function M.now_ms()
  ffi.C.clock_gettime(CLOCK_MONOTONIC, ts)
  return tonumber(ts.tv_sec) * 1000 + tonumber(ts.tv_nsec) / 1e6
end

-- Pacing, when asked for:
-- BENCH_DELAY_MS: each connection pauses this long before each request (the /health probe
--   next to the login load).
-- BENCH_RATE: requests per second for the whole thread, whatever the latency: requests go
--   out on a fixed schedule shared by the thread's connections (the writes of the mixed
--   scenario; run that wrk with one thread). A connection that comes late sends at once,
--   and a backlog older than a second is dropped rather than sent in a burst.
function M.pacing()
  local ms = tonumber(os.getenv("BENCH_DELAY_MS") or "")
  local rate = tonumber(os.getenv("BENCH_RATE") or "")
  if rate and rate > 0 then
    local interval = 1000 / rate
    local next_slot = nil
    delay = function()
      local now = M.now_ms()
      if next_slot == nil or next_slot < now - 1000 then next_slot = now end
      local wait = next_slot - now
      next_slot = next_slot + interval
      if wait <= 0 then return 0 end
      return math.floor(wait)
    end
  elseif ms and ms > 0 then
    delay = function() return ms end
  end
end

-- Comma-separated list from the environment, as a Lua array of strings.
function M.list(name)
  local out = {}
  for item in string.gmatch(os.getenv(name) or "", "[^,]+") do
    out[#out + 1] = item
  end
  return out
end

function M.done(summary, latency, requests)
  local e = summary.errors
  local function us(p) return math.floor(latency:percentile(p)) end
  io.write(string.format(
    '@@RESULT {"requests":%d,"duration_us":%d,"bytes":%d,"p50_us":%d,"p90_us":%d,' ..
    '"p99_us":%d,"max_us":%d,"mean_us":%.1f,"err_connect":%d,"err_read":%d,' ..
    '"err_write":%d,"err_status":%d,"err_timeout":%d}\n',
    summary.requests, summary.duration, summary.bytes, us(50), us(90), us(99),
    math.floor(latency.max), latency.mean, e.connect, e.read, e.write, e.status, e.timeout))
end

-- The globals every script wants.
function M.install()
  M.auth()
  M.pacing()
  setup = M.setup
  done = M.done
end

return M
