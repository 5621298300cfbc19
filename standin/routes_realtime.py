"""Built-in realtime routes of the stand-in (scripted replies win over these)."""


def register(app, state, scheme):
    pass
