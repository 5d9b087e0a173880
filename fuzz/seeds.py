#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/ from the cases the tests use.

Run it again after changing the cases; the files it writes are committed, so `make fuzz`
needs nothing but the tree. Each seed is named after what it holds.
"""
import base64
import hashlib
import hmac
import json
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
KEY = b"fuzz-signing-key-0123456789abcdef"  # the key of fuzz_token and fuzz_http_head


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=")


def token(header, claims, key=KEY, alg=hashlib.sha256):
    h = b64(json.dumps(header, separators=(",", ":")).encode())
    c = b64(json.dumps(claims, separators=(",", ":")).encode())
    sig = b64(hmac.new(key, h + b"." + c, alg).digest())
    return h + b"." + c + b"." + sig


def write(target, seeds):
    d = os.path.join(HERE, "corpus", target)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for i, data in enumerate(seeds):
        if isinstance(data, str):
            data = data.encode()
        with open(os.path.join(d, "seed-%03d" % i), "wb") as f:
            f.write(data)


json_bodies = [
    "", " ", "{", "[1", "{\"a\"", "null", "true", "12", "\"text\"", "[]", "{}",
    '{"title":"T","email":"a@b.cd","password":"secret","count":3,"position":-4,'
    '"owner_id":7,"offset":-9}',
    '{"TITLE":"caps","Email":"x@y.zz","PASSWORD":"\\u00e9\\u00e9\\u00e9"}',
    '{"title":"dup","title":"later","owner_id":null}',
    '{"title":"t","count":-1}', '{"title":"t","count":1.5}', '{"title":"t","count":1e3}',
    '{"title":"t","count":18446744073709551616}', '{"title":"t","position":"7"}',
    '{"title":"t","offset":-9223372036854775809}', '{"title":12}', '{"title":["a"]}',
    '{"title":{"x":1}}', '{"title":true}', '{"title":"   "}', '{"user_id":5,"role":"manager"}',
    '{"title":"t","email":"Name <a@b.cd>"}', '{"title":"t","email":"a@b"}',
    '{"title":"t","email":"a@b.c1"}', '{"title":"t","email":"\\"q u\\"@x.org"}',
    '{"title":"<&>\\u2028\\ud83d\\ude00\\n\\t\\"\\\\"}', '{"title":"t"} trailing garbage',
    '{"a":[1,-2.5e+3,0,true,false,null,"x\\u00e9"],"b":{"c":{},"d":[]},"title":"n"}',
    "[" * 50 + "]" * 50, '{"title":"\\ud800"}', '{"title":"\xff\xfe"}', "{'a':1}",
    '{"a" 1}', "[01]", "-", "1.", "\"\\u12g4\"",
]
write("json_bind", json_bodies)

B = "XyZzY"
CT = "multipart/form-data; boundary=" + B + "\n"


def form(*parts, close=True, pre="", post=""):
    body = pre
    for headers, data in parts:
        body += "--" + B + "\r\n" + headers + "\r\n\r\n" + data + "\r\n"
    if close:
        body += "--" + B + "--\r\n" + post
    return CT + body


multipart = [
    form(('Content-Disposition: form-data; name="file"; filename="a.txt"\r\n'
          "Content-Type: text/plain", "hello world"),
         ('Content-Disposition: form-data; name="task_id"', "12")),
    form(('Content-Disposition: form-data; name="file"; filename="dir/sub/notes.txt"', "x" * 300)),
    form(('Content-Disposition: form-data; name="a"', "1"),
         ('Content-Disposition: form-data; name="file"; filename="b.bin"',
          "\r\n--XyZz\r\n--" + B + "x"), pre="preamble\r\n", post="epilogue"),
    form(('Content-Disposition: form-data; name="file"; filename="e"', ""), close=False),
    form(('content-disposition: form-data; name=file; filename=plain.txt', "p"),
         ('Content-Disposition: form-data; name="file"; filename="second"', "second")),
    form(('Content-Disposition: form-data; name="field"', "v" * 70)),
    'multipart/form-data; boundary="quoted boundary"\n--quoted boundary\r\n'
    'Content-Disposition: form-data; name="file"; filename="q"\r\n\r\nq\r\n'
    "--quoted boundary--  \r\n",
    "multipart/form-data; boundary=a; boundary=b\n--a\r\n\r\n\r\n--a--",
    "text/plain\nnot a form",
    CT + "--" + B + "   \r\nContent-Disposition: form-data; name=\"file\"; "
    "filename*=UTF-8''a%20b\r\n\r\nx\r\n--" + B + "--",
    CT + "--" + B + "\r\nContent-Disposition: form-data;\r\n name=\"folded\"\r\n\r\nx\r\n--"
    + B + "--",
]
write("multipart", multipart)

GET, HEAD, POST = b"\x00", b"\x01", b"\x02"
serve = [
    GET, HEAD, POST + b"Range: bytes=0-9",
    GET + b"Range: bytes=0-99", GET + b"Range: bytes=-5", GET + b"Range: bytes=990-",
    GET + b"Range: bytes=0-0,10-19,-1", GET + b"Range: bytes=1000-", GET + b"Range: bytes=5-1",
    GET + b"Range: bytes= 0 - 4 , 6-7", GET + b"Range: items=0-1",
    GET + b"Range: bytes=0-18446744073709551616",
    GET + b"Range: bytes=0-9\nIf-Range: Tue, 14 Nov 2023 22:13:20 GMT",
    GET + b"Range: bytes=0-9\nIf-Range: \"etag\"",
    GET + b"If-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT",
    GET + b"If-Modified-Since: Tuesday, 14-Nov-23 22:13:20 GMT",
    GET + b"If-Modified-Since: Tue Nov 14 22:13:20 2023",
    GET + b"If-Unmodified-Since: Mon, 13 Nov 2023 22:13:20 GMT",
    GET + b"If-None-Match: *", GET + b"If-None-Match: \"a\", W/\"b\"",
    GET + b"If-Match: \"x\"", GET + b"If-Match: *\nRange: bytes=3-4",
    b"\x04Range: bytes=0-1",
]
write("serve_file", serve)

tok = []
ok_claims = {"user_id": 1, "email": "a@b.cd", "role": "member", "exp": 1900000000, "iss": "tarnwell"}
for alg in ["HS256", "HS384", "HS512", "none", "None", "NONE", "RS256", "ES256", "PS256", "hs256"]:
    tok.append(b"\x02" + json.dumps({"alg": alg, "typ": "JWT"}).encode() + b"\x00" +
               json.dumps(ok_claims).encode() + b"\x00")
tok.append(b"\x02{\"alg\":\"HS256\"}\x00{\"user_id\":1,\"exp\":1}\x00")
tok.append(b"\x02{\"alg\":\"HS256\"}\x00{\"user_id\":-1}\x00")
tok.append(b"\x02{\"alg\":\"HS256\",\"alg\":\"none\"}\x00{\"user_id\":1}\x00")
tok.append(b"\x02{\"alg\":\"HS256\"}\x00{\"user_id\":1,\"nbf\":1900000000,\"iat\":\"x\"}\x00")
tok.append(b"\x00{\"alg\":\"none\"}\x00{\"user_id\":1}\x00")
tok.append(b"\x01" + token({"alg": "HS256", "typ": "JWT"}, ok_claims))
tok.append(b"\x01" + token({"alg": "HS256", "typ": "JWT"}, ok_claims, key=b""))
tok.append(b"\x01" + token({"alg": "HS512"}, ok_claims, alg=hashlib.sha512))
tok.append(b"\x01a.b")
tok.append(b"\x01a.b.c.d")
tok.append(b"\x01eyJhbGciOiJIUzI1NiJ9==.e30=.")
write("token", tok)

ROUTES = [
    "/health", "/uploads/a.txt", "/uploads/", "/uploads", "/uploads/sub/b.txt",
    "/uploads/../secret.txt", "/uploads/link", "/uploads/sublink/secret.txt",
    "/uploads/%2e%2e/secret.txt", "/uploads/sub/../a.txt", "/uploads//a.txt",
    "/api/v1/auth/register", "/api/v1/auth/login/", "/api/v1/auth/profile",
    "/api/v1/auth/change-password", "/api/v1/projects", "/api/v1/projects/",
    "/api/v1/projects/7", "/api/v1/projects/7/", "/api/v1/projects/7/members",
    "/api/v1/projects/7/members/3", "/api/v1/projects/7/tasks", "/api/v1/projects/7/tasks/12",
    "/api/v1/projects/7/tasks/12/comments/", "/api/v1/projects/7/tasks/12/subtasks",
    "/api/v1/projects/7/files", "/api/v1/projects/7/files/1", "/api/v1/projects/%37/files/1",
    "/api/v1/projects/7/files/1?x=1&y", "/api/v1/projects//tasks", "/api/v1/projects%2F",
    "/health%2F", "/", "/api/v1/projects/7/tasks/12/", "/a/./b/../../api/v1/projects/",
]
router = []
for i, r in enumerate(ROUTES):
    router.append(bytes([i % 8]) + r.encode())
router.append(b"\x00/api/v1/projects/\n/prefix")
router.append(b"\x01/api/v1/auth/login/\n//evil.com/../x")
router.append(b"\x00/uploads\n/a//b-c/<script>")
# Found by fuzzing: a slash sent escaped, and a prefix that is not rooted.
router.append(b"\x00/api/v1/projects/7%2F")
router.append(b"\x03/api/v1/projects/7/tasks/1%2f")
router.append(b"\x01/api/v1/auth/login/\n\xda\xd0evil.com/../x")
write("router", router)

times = [
    "2025-03-01 14:05:09.5+01:00", "2025-03-01T14:05:09.123456789-07:30", "2025-03-01T14:05:09.25+24:00",
    "2024-02-29T23:59:59+24:59", "2025-03-01T14:05:09-23:60",
    "2025-03-01 14:05:09", "2025-03-01T14:05", "2025-03-01", "2025-03-01 14:05:09Z",
    "2025-03-01T14:05:09Z", "2024-02-29T23:59:59+23:59",
    "2023-02-29", "0001-01-01 00:00:00+00:00", "9999-12-31T23:59:59.999999999Z",
    "2025-13-01", "2025-03-01 24:00:00", "2025-03-01T14:05:09.+01:00", "2025-03-01T14:05:09+0100",
    "0000-01-01T00:00:00Z", "2025-03-01 14:05:09.1234567891",
]
write("time", times)

T = token({"alg": "HS256", "typ": "JWT"}, {"user_id": 1}).decode()
AUTH = "Authorization: Bearer " + T + "\r\n"


def req(method, path, body="", headers=""):
    h = headers
    if body or method in ("POST", "PUT"):
        h += "Content-Length: %d\r\n" % len(body.encode())
    return "%s %s HTTP/1.1\r\nHost: x\r\n%s\r\n%s" % (method, path, h, body)


up_body = ("--" + B + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.txt\"\r\n"
           "Content-Type: text/plain\r\n\r\nhello\r\n--" + B + "--\r\n")
http = [
    req("GET", "/health"),
    req("GET", "/health") + req("GET", "/api/v1/projects/", headers=AUTH),
    req("HEAD", "/uploads/"),
    req("OPTIONS", "/anything", headers="Origin: http://localhost:3000\r\n"),
    req("GET", "/health", headers="Origin: http://evil.example\r\n"),
    req("POST", "/api/v1/auth/login", '{"email":"fuzz@example.com","password":"password123"}'),
    req("POST", "/api/v1/auth/register", '{"email":"x"}'),
    req("GET", "/api/v1/auth/profile", headers=AUTH),
    req("PUT", "/api/v1/auth/profile", '{"first_name":"N"}', headers=AUTH),
    req("GET", "/api/v1/projects/1", headers=AUTH),
    req("POST", "/api/v1/projects/1/tasks", '{"title":"t","due_date":"2025-03-01T14:05:09Z"}',
        headers=AUTH),
    req("PUT", "/api/v1/projects/1/tasks/1", '{"status":"done"}', headers=AUTH),
    req("GET", "/api/v1/projects/1/tasks", headers=AUTH),
    req("POST", "/api/v1/projects/1/files", up_body,
        headers=AUTH + "Content-Type: multipart/form-data; boundary=" + B + "\r\n"),
    req("GET", "/api/v1/projects/1/files/1", headers=AUTH + "Range: bytes=0-1\r\n"),
    "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
    "5\r\n{\"a\":\r\n3\r\n1}\n\r\n0\r\n\r\n",
    "POST /health HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef",
    "POST /health HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
    "POST /health HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
    # Framing a proxy may read differently: refused.
    "POST /health HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nabcde",
    "POST /health HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\nabcde",
    "POST /health HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nGET /health HTTP/1.1\r\n\r\n",
    "GET /health HTTP/1.1\r\nX: a\x00b\r\n\r\n",
    "GET /health HTTP/1.1\r\nX: a\rb\r\n\r\n",
    "GET /health HTTP/1.1\r\nX: a\r\n folded\r\n\r\n",
    "GET /" + "a" * 9000 + " HTTP/1.1\r\n\r\n",
    "GET /health HTTP/1.1\r\n" + "X: " + "b" * 9000 + "\r\n\r\n",
    "GET /health HTTP/1.0\r\n\r\n",
    "GET http://x/health HTTP/1.1\r\n\r\n",
    "GET health HTTP/1.1\r\n\r\n",
    "GET /%zz HTTP/1.1\r\n\r\n",
    "POST /api/v1/auth/login HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n{}",
    "GET /api/v1/projects/ HTTP/1.1\r\nX-Forwarded-Prefix: /p\r\n\r\n",
    "POST /api/v1/auth/login/ HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
]
write("http_head", http)
