#!/usr/bin/env python3
"""Prints the golden bytes of a connection state file from Python's own json.dumps.

Run with Python 3.11 and save the output as connectors/tests/data/state_golden.json:
    python3 tests/tools/gen_connection_state_golden.py > connectors/tests/data/state_golden.json

The state is the one connectors/tests/test_store.cpp builds in golden_state(); the file is
json.dumps(state, indent=2, ensure_ascii=True), with no line end after the last brace (the
script writes none either).
"""

import json
import sys

STATE = {
    "format": 1,
    "kind": "harvest",
    "remote_projects": [
        {"id": "14307913", "name": "Caf\u00e9 Annex \u2013 Phase 2", "code": "24-017",
         "client": "City of Example", "active": True,
         "tasks": [{"id": "9001", "name": "Design", "active": True},
                   {"id": "9002", "name": "Site visit \U0001F3D7", "active": False}]},
        {"id": "14307914", "name": "Office", "code": "", "client": "", "active": False,
         "tasks": []},
    ],
    "remote_fetched_at": "2025-03-02T14:05:09",
    "projects": {
        "24-017": {"project_id": "14307913", "default_task_id": "9001",
                   "phase_tasks": {"Design": "9001", "": "9002"}},
        "OLD-1": {"project_id": "", "skip": True},
    },
    "overhead": {"Admin": {"project_id": "14307914", "task_id": "77"},
                 "Other": {"skip": True}},
    "phase_map": {"Design": "9001"},
    "auto_added": {"14307913": "24-017", "555": "(declined)"},
    "internal_project_id": "14307914",
    "ledger": {
        "a1b2c3d4": {
            "remote_id": "2201",
            "hash": "0123456789abcdef",
            "date": "2025-03-01",
            "project_id": "14307913",
            "task_id": "9001",
            "activity_id": "",
            "synced_at": "2025-03-02T14:05:09",
            "sent": {"entry_id": "a1b2c3d4", "start": "2025-03-01T09:00:00",
                     "end": "2025-03-01T10:30:00", "note": "Na\u00efve sketch",
                     "project_number": "24-017", "project_name": "Caf\u00e9 Annex",
                     "project_status": "Active", "phase": "Design", "overhead": None,
                     "is_manual": False},
            "locked": "invoiced",
        },
        "e5f6a7b8": {"remote_id": "2202", "date": "2025-03-01", "removed": True},
    },
    "problems": {
        "c9d0e1f2": {"date": "2025-03-01", "reason": "Link 24-018 to a Harvest project.",
                     "at": "2025-03-02T14:05:09", "code": "unlinked_project",
                     "project": "24-018"},
        "a3b4c5d6": {"date": "2025-02-28", "code": "refused",
                     "reason": "Harvest refused this entry: hours must be positive.",
                     "at": "2025-03-02T14:05:10"},
    },
    "last_sync": "2025-03-02T14:05:10",
    "last_summary": "Sent 1, 1 needs attention",
    "signed_out": True,
    "remote_activities": [{"id": "12", "name": "Drafting"}, {"id": "13", "name": ""}],
    "account": "account_id:123456",
    "links_rev": 3,
}

sys.stdout.write(json.dumps(STATE, indent=2, ensure_ascii=True))
