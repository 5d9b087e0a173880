-- POST the file BENCH_UPLOAD_FILE as a multipart form to the URL on the command line, the
-- same request over and over (static, so wrk builds it once per thread).
package.path = (os.getenv("BENCH_LUA_DIR") or "bench") .. "/?.lua;" .. package.path
require("common").install()

local f = assert(io.open(os.getenv("BENCH_UPLOAD_FILE"), "rb"))
local bytes = f:read("*a")
f:close()

local boundary = "----tarnwell-bench-7d1f0c3a9b"
wrk.method = "POST"
wrk.headers["Content-Type"] = "multipart/form-data; boundary=" .. boundary
-- The ".blob" name marks what the harness may delete from ./uploads while this runs.
wrk.body = table.concat({
  "--", boundary, "\r\n",
  'Content-Disposition: form-data; name="file"; filename="load-test.blob"\r\n',
  "Content-Type: application/octet-stream\r\n\r\n",
  bytes, "\r\n",
  "--", boundary, "--\r\n",
})
