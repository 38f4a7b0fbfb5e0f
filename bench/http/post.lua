-- SPDX-License-Identifier: Apache-2.0
-- POST of one body, the same on every request: a token request to the
-- issuer, say.
--   body=FILE   the body's bytes
--   type=TYPE   its Content-Type (default application/octet-stream)
on_init(function()
    local f = assert(io.open(args.body, "rb"), "post.lua: body=FILE names no readable file")
    wrk.method = "POST"
    wrk.body = f:read("*a")
    f:close()
    wrk.headers["Content-Type"] = args.type or "application/octet-stream"
end)
