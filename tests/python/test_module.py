"""The surface of the `_native` module: what it exports, the exception,
the enum classes and the registration of Repository's methods."""

import pytest

import _native
from _native import AgentType, Repository, SpecStatus, TaskStatus, ZelkError

CLASSES = ["Repository", "AgentType", "TaskStatus", "SpecStatus", "ZelkError"]

# Module functions in registration order: (name, text signature, description).
FUNCTIONS = [
    ("detect_frameworks", "(path)", "Detect agent frameworks in a project directory."),
    ("install_hooks", "(path)", "Install zelk hooks for all detected agent frameworks."),
    ("generate_skills", "(path)", "Generate zelk skill directories in `.claude/skills/`."),
    (
        "remove_skills",
        "(path)",
        "Remove zelk skill directories from `.claude/skills/`.\nReturns a list of removed skill directory names.",
    ),
]

# Repository's method table in registration order: (name, static, text signature).
METHODS = [
    ("init", True, "(path)"),
    ("open", True, "(path)"),
    ("install", True, "(path)"),
    ("state", False, "($self)"),
    ("seal", False, '($self, summary, agent_id="human", agent_type="human", spec_id=None, status="complete", '
     "paths=None, tests_passed=None, tests_failed=None, linted=False, allow_empty=False)"),
    ("seal_with_check", False, '($self, summary, agent_id="human", agent_type="human", spec_id=None, '
     'status="complete", tests_passed=None, tests_failed=None, linted=False, allow_empty=False, expected_head=None)'),
    ("log", False, '($self, limit=None, format="dict")'),
    ("spec_log", False, '($self, spec_id, limit=None, format="dict")'),
    ("log_all", False, '($self, limit=None, format="dict")'),
    ("diverged_branches", False, "($self)"),
    ("spec_head", False, "($self, spec_id)"),
    ("status", False, '($self, format="dict")'),
    ("diff", False, '($self, spec=None, agent=None, completed=False, include_all=False, file=None, format="dict")'),
    ("diff_seals", False, '($self, from_id, to_id, format="dict")'),
    ("diff_seal", False, '($self, seal_id, format="dict")'),
    ("context", False, '($self, spec=None, seal_limit=10, status=None, agent=None, for_agent=None, format="dict")'),
    ("get_seal", False, "($self, seal_id)"),
    ("restore", False, "($self, seal_id)"),
    ("add_spec", False, '($self, id=None, title="", description="", acceptance_criteria=None, design_notes=None, '
     "tech_stack=None)"),
    ("resolve_spec", False, "($self, input)"),
    ("get_spec", False, "($self, id)"),
    ("update_spec", False, "($self, id, status=None, depends_on=None, file_scope=None, acceptance_criteria=None, "
     "design_notes=None, tech_stack=None)"),
    ("list_specs", False, '($self, format="dict")'),
    ("converge", False, "($self, left_spec, right_spec)"),
    ("apply_convergence", False, "($self, report, resolutions=None)"),
    ("converge_all", False, '($self, strategy="escalate", apply=False)'),
    ("converge_from_seal_trees", False, '($self, spec_ids, strategy="escalate")'),
    ("finalize_convergence", False, "($self)"),
    ("materialize_convergence", False, "($self, report)"),
    ("archive_orphaned_specs", False, "($self)"),
    ("convergence_eligible_specs", False, '($self, format="dict")'),
    ("bridge_import", False, '($self, git_ref="HEAD", agent_id="bridge", agent_type="agent")'),
    ("bridge_export", False, '($self, branch="zelk/export")'),
    ("bridge_status", False, "($self)"),
    ("summary", False, "($self)"),
    ("remote_init", True, "(path)"),
    ("remote_add", False, "($self, name, path)"),
    ("remote_remove", False, "($self, name)"),
    ("remote_list", False, "($self)"),
    ("push", False, '($self, remote="origin")'),
    ("pull", False, '($self, remote="origin")'),
    ("remote_status", False, '($self, remote="origin")'),
    ("verify_chain", False, "($self, use_convergence_key=False)"),
    ("verify_seal", False, "($self, seal_id, use_convergence_key=False)"),
    ("storage_report", False, "($self)"),
    ("gc_status", False, "($self)"),
    ("gc_dry_run", False, "($self)"),
    ("gc", False, "($self)"),
    ("cancel_spec", False, "($self, spec_id)"),
    ("complete_spec", False, "($self, spec_id)"),
    ("finish", False, '($self, strategy="single", message=None, dry_run=False, specs=None)'),
    ("resolve_spec_for_agent", False, "($self, agent_id, spec_id=None)"),
    ("spec_done", False, "($self, spec_id=None, summary=None, agent_id=None)"),
    ("reopen_spec", False, "($self, spec_id)"),
    ("spec_claim", False, "($self, spec_id, agent_id)"),
    ("propose", False, '($self, spec_ids, message, proposed_by="cli", strategy="single")'),
    ("list_proposals", False, "($self)"),
    ("accept_proposal", False, "($self, proposal_id)"),
    ("reject_proposal", False, "($self, proposal_id)"),
    ("doctor", False, "($self)"),
    ("version_info", False, "($self)"),
    ("create_task", False, "($self, title, id=None)"),
    ("plan", False, "($self, tasks)"),
    ("active_workspace", False, "($self)"),
    ("create_workspace", False, "($self, name, path=None, from_workspace=None)"),
    ("delete_workspace", False, "($self, name, keep_files=False)"),
    ("list_workspaces", False, "($self)"),
    ("assign_spec_to_workspace", False, "($self, spec_id, workspace)"),
    ("unassign_spec_from_workspace", False, "($self, spec_id)"),
    ("converge_workspaces", False, '($self, workspace_names, strategy="three-way-merge", dry_run=False)'),
]

ENUMS = [
    (AgentType, ["Human", "Agent"]),
    (TaskStatus, ["InProgress", "Complete", "Blocked"]),
    (SpecStatus, ["Pending", "InProgress", "Complete", "Blocked"]),
]
ENUM_MEMBERS = [(cls, name, value) for cls, names in ENUMS for value, name in enumerate(names)]

FINAL_CLASSES = [Repository, AgentType, TaskStatus, SpecStatus]


def is_dunder(name):
    return name.startswith("__") and name.endswith("__")


def public_names(namespace):
    return [name for name in namespace if not is_dunder(name)]


class TestModule:
    def test_exports_the_classes_then_the_registered_functions_in_order(self):
        # Every function of the table follows the classes in the fixed
        # order (a missing binding fails here), and nothing else is exported
        # besides the interpreter's own attributes.
        expected = CLASSES + [name for name, _, _ in FUNCTIONS]
        assert public_names(vars(_native)) == expected

    def test_docstring_is_empty(self):
        assert _native.__doc__ == ""

    def test_functions_split_docstring_into_signature_and_description(self):
        # PyPy derives __text_signature__ from the "sig\n--\n\n" docstring of
        # a function and leaves the description as __doc__.
        for name, signature, description in FUNCTIONS:
            function = getattr(_native, name)
            assert function.__text_signature__ == signature, name
            assert function.__doc__ == description, name


class TestZelkError:
    def test_identity(self):
        assert ZelkError.__module__ == "zelk"
        assert ZelkError.__name__ == "ZelkError"
        assert ZelkError.__bases__ == (Exception,)
        assert ZelkError.__doc__ is None

    def test_has_no_attributes_of_its_own(self):
        assert public_names(vars(ZelkError)) == []

    def test_message_is_the_only_argument(self):
        err = ZelkError("spec 's1' already exists")
        assert str(err) == "spec 's1' already exists"
        assert err.args == ("spec 's1' already exists",)


class TestEnumClasses:
    @pytest.mark.parametrize("cls, value_name, value", ENUM_MEMBERS)
    def test_member_repr_int_and_equality(self, cls, value_name, value):
        member = getattr(cls, value_name)
        assert repr(member) == f"{cls.__name__}.{value_name}"
        assert int(member) == value
        assert member == value and not (member != value)
        assert member == getattr(cls, value_name)
        assert member != value + 1 and not (member == value + 1)

    @pytest.mark.parametrize("cls, names", ENUMS)
    def test_members_are_the_only_public_attributes_in_order(self, cls, names):
        assert public_names(vars(cls)) == names

    @pytest.mark.parametrize("cls, names", ENUMS)
    def test_distinct_members_differ(self, cls, names):
        members = [getattr(cls, name) for name in names]
        for i, left in enumerate(members):
            for j, right in enumerate(members):
                assert (left == right) == (i == j)
                assert (left != right) == (i != j)

    class Index:
        def __init__(self, value):
            self.value = value

        def __index__(self):
            return self.value

    @pytest.mark.parametrize(
        "other, equal",
        [
            (1, True),
            (True, True),  # bool is an int
            (Index(1), True),
            (2**70, False),  # compared as integers, never truncated
            (-255, False),
            (1.0, False),  # not an integer: falls back to identity
            ("agent", False),
            ("Agent", False),
            (TaskStatus.Complete, False),  # value 1 too, but another class
            (None, False),
        ],
    )
    def test_agent_equality_against_other_objects(self, other, equal):
        assert (AgentType.Agent == other) is equal
        assert (AgentType.Agent != other) is (not equal)

    def test_not_equal_to_the_value_text(self):
        assert AgentType.Human != "human"

    @pytest.mark.parametrize("other", [TaskStatus.Blocked, 2])
    @pytest.mark.parametrize("compare", [
        lambda a, b: a < b, lambda a, b: a <= b, lambda a, b: a > b, lambda a, b: a >= b,
    ])
    def test_no_ordering(self, compare, other):
        with pytest.raises(TypeError):
            compare(TaskStatus.Complete, other)

    @pytest.mark.parametrize("cls, value_name, value", ENUM_MEMBERS)
    def test_members_are_unhashable(self, cls, value_name, value):
        with pytest.raises(TypeError):
            hash(getattr(cls, value_name))
        with pytest.raises(TypeError):
            {getattr(cls, value_name): value}

    @pytest.mark.parametrize("cls, names", ENUMS)
    def test_operations_are_repr_int_and_equality_only(self, cls, names):
        operations = {name for name in vars(cls) if is_dunder(name)}
        assert {"__repr__", "__int__", "__eq__", "__ne__"} <= operations
        assert not {"__lt__", "__le__", "__gt__", "__ge__", "__index__", "__bool__"} & operations
        assert vars(cls)["__hash__"] is None


class TestFinalClasses:
    @pytest.mark.parametrize("cls", FINAL_CLASSES)
    @pytest.mark.parametrize("args", [(), (0,), ("path",)])
    def test_cannot_be_constructed(self, cls, args):
        with pytest.raises(TypeError):
            cls(*args)

    @pytest.mark.parametrize("cls", FINAL_CLASSES)
    def test_cannot_be_subclassed(self, cls):
        with pytest.raises(TypeError, match="not an acceptable base type"):
            type("Sub", (cls,), {})
        with pytest.raises(TypeError):

            class Sub(cls):
                pass

    @pytest.mark.parametrize("cls", FINAL_CLASSES)
    def test_docstring_is_empty(self, cls):
        assert cls.__doc__ == ""


class TestRepositoryMethods:
    def test_every_table_method_in_table_order(self):
        # Family files register in any order; the class must list every
        # method of the table in the table's order (a missing binding fails
        # here), and nothing outside the table.
        assert public_names(vars(Repository)) == [name for name, _, _ in METHODS]

    def test_static_methods_are_callable_on_the_class(self):
        for name, static, _ in METHODS:
            assert isinstance(vars(Repository)[name], staticmethod) is static, name

    def test_static_method_text_signatures(self):
        for name, static, signature in METHODS:
            if static:
                assert getattr(Repository, name).__text_signature__ == signature, name
                assert "\n--\n\n" not in getattr(Repository, name).__doc__, name

    def test_instance_method_text_signatures(self, repo):
        # PyPy gives the text signature on the bound method only; the
        # function in the class's namespace carries just the description.
        for name, static, signature in METHODS:
            if static:
                continue
            assert getattr(repo, name).__text_signature__ == signature, name
            assert getattr(Repository, name).__doc__ == getattr(repo, name).__doc__, name
            assert "\n--\n\n" not in getattr(Repository, name).__doc__, name
