-- SPDX-License-Identifier: Apache-2.0
-- GET of the URL's path, as wrk sends it without a script.
--   header=NAME value=TEXT   one more header on every request (optional)
on_init(function()
    if args.header and args.value then
        wrk.headers[args.header] = args.value
    end
end)
