"""Built-in route of the stand-in for diagnostic reports (scripted replies
win over it): every report is archived, so the demo's report publisher
delivers and ends."""

import core


def register(app, state, scheme):
    if scheme != "http":
        return

    @state.route("POST", "/api/clientException/report")
    async def report(request, state, record):
        return core.envelope(data={"archived": True})
