"""Built-in commerce routes of the stand-in (scripted replies win over these):
payment orders, order state, activation codes, the new-user gift and the
order records. Bodies are recorded like every request; the replies here are
plain successes that tests replace by scripting."""

import time

import core
import demo


def order_times():
    """An order's payment window: fifteen minutes from now."""
    now = time.time()
    return {"expires_at": demo.stamp(now + 900), "server_time": demo.stamp(now)}


def register(app, state, scheme):
    if scheme != "http":
        return

    def order_reply():
        state.counters["order"] = state.counters.get("order", 0) + 1
        number = "T%06d" % state.counters["order"]
        return core.envelope(data=dict({"orderNum": number, "code_url": "weixin://wxpay/bizpayurl?pr=" + number},
                                       **order_times()))

    @state.route("POST", "/api/app/pay/genCode")
    async def gen_code(request, state, record):
        return order_reply()

    @state.route("POST", "/api/app/rent/RenewRentPhone")
    async def renew(request, state, record):
        return order_reply()

    @state.route("GET", "/api/app/orderClient/getOrder")
    async def get_order(request, state, record):
        return core.envelope(data=dict({"status": 0, "paid_at": ""}, **order_times()))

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
        listed = demo.order_records() if state.demo else []
        if body.get("summary_only"):
            return core.envelope(data={"total": len(listed), "success": len(listed), "failed": 0})
        page, size = int(body.get("page", 1) or 1), int(body.get("page_size", 10) or 10)
        return core.envelope(data={"page": page, "page_size": size, "total": len(listed),
                                   "list": listed[(page - 1) * size:page * size]})
