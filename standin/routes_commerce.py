"""Built-in commerce routes of the stand-in (scripted replies win over these):
payment orders, order state, activation codes, the new-user gift and the
order records. Bodies are recorded like every request; the replies here are
plain successes that tests replace by scripting."""

import core


def register(app, state, scheme):
    if scheme != "http":
        return

    def order_reply():
        state.counters["order"] = state.counters.get("order", 0) + 1
        number = "T%06d" % state.counters["order"]
        return core.envelope(data={"orderNum": number, "code_url": "weixin://wxpay/bizpayurl?pr=" + number,
                                   "expires_at": "2026-12-14 10:15:00", "server_time": "2026-12-14 10:00:00"})

    @state.route("POST", "/api/app/pay/genCode")
    async def gen_code(request, state, record):
        return order_reply()

    @state.route("POST", "/api/app/rent/RenewRentPhone")
    async def renew(request, state, record):
        return order_reply()

    @state.route("GET", "/api/app/orderClient/getOrder")
    async def get_order(request, state, record):
        return core.envelope(data={"status": 0, "paid_at": "", "expires_at": "2026-12-14 10:15:00",
                                   "server_time": "2026-12-14 10:00:00"})

    @state.route("POST", "/api/app/activateCode/activate")
    async def activate(request, state, record):
        return core.envelope(code=400, msg="Code NOT FOUND")

    @state.route("POST", "/api/app/activateCode/renew")
    async def activate_renew(request, state, record):
        return core.envelope(code=400, msg="Code NOT FOUND")

    @state.route("POST", "/api/app/newUserGift/claim")
    async def gift(request, state, record):
        return core.envelope(msg="领取成功")

    @state.route("POST", "/api/app/order/records")
    async def records(request, state, record):
        body = record.get("json") or {}
        if body.get("summary_only"):
            return core.envelope(data={"total": 0, "success": 0, "failed": 0})
        return core.envelope(data={"page": body.get("page", 1), "page_size": body.get("page_size", 10),
                                   "total": 0, "list": []})
