#!/usr/bin/env python3
"""The report's schema checked against the JSON Schema draft 2020-12
meta-schema, and every line that the end-to-end tests of the report gathered
checked against the schema, with python3-jsonschema.

    check_report_records.py SCHEMA RECORDS

Exits 0 when all is well, 1 on the first file that breaks, and 77 (which
ctest counts as skipped) where the jsonschema module, or its draft 2020-12
validator, is missing."""
import json
import sys

SKIPPED = 77

try:
    import jsonschema
    Validator = jsonschema.Draft202012Validator
except (ImportError, AttributeError):
    print("python3's jsonschema module (with draft 2020-12) is missing: "
          "the report's lines are not checked against the schema")
    sys.exit(SKIPPED)


def main(schema_path, records_path):
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    Validator.check_schema(schema)
    validator = Validator(schema)
    lines = failures = 0
    with open(records_path, "rb") as f:
        for number, raw in enumerate(f, 1):
            lines += 1
            where = f"{records_path}:{number}"
            try:
                record = json.loads(raw.decode("utf-8"))
            except (UnicodeDecodeError, ValueError) as error:
                print(f"{where}: not a JSON line in UTF-8: {error}")
                failures += 1
                continue
            for error in validator.iter_errors(record):
                path = "/".join(str(p) for p in error.absolute_path)
                print(f"{where}: /{path}: {error.message}")
                failures += 1
    print(f"{lines} lines checked against {schema_path}: {failures} failures")
    return 0 if lines and not failures else 1


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
