"""Built-in account routes of the stand-in (scripted replies win over these)."""


def register(app, state, scheme):
    pass
