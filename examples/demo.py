"""A tour of what the `_native` module offers so far: its classes, the
members of the enum classes, the exception, and the module functions."""

import _native

ENUM_CLASSES = (_native.AgentType, _native.TaskStatus, _native.SpecStatus)
FUNCTIONS = ("detect_frameworks", "install_hooks", "generate_skills", "remove_skills")


def public(namespace):
    return [name for name in namespace if not name.startswith("_")]


def main():
    print("module _native exports:", ", ".join(public(vars(_native))))

    methods = public(vars(_native.Repository))
    print(f"\nRepository: {len(methods)} method(s)" + (": " + ", ".join(methods) if methods else ""))

    print("\nenum classes:")
    for cls in ENUM_CLASSES:
        members = [getattr(cls, name) for name in public(vars(cls))]
        print("  " + ", ".join(f"{member!r} = {int(member)}" for member in members))

    error = _native.ZelkError
    print(f"\nexception: {error.__module__}.{error.__qualname__}, a subclass of {error.__bases__[0].__name__}")
    try:
        raise error("spec 'demo' already exists (use 'zelk spec update' to modify)")
    except _native.ZelkError as err:
        print(f"  raised and caught: {err}")

    functions = [name for name in FUNCTIONS if hasattr(_native, name)]
    print("\nmodule functions:", ", ".join(functions) if functions else "none yet")


if __name__ == "__main__":
    main()
