"""Built-in devices routes of the stand-in (scripted replies win over these)."""


def register(app, state, scheme):
    pass
