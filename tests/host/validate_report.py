#!/usr/bin/env python3
"""Checks a report of epc-host against its schema.

    validate_report.py junit SCHEMA.xsd REPORT.xml
    validate_report.py json SCHEMA.json REPORT.json

Exit status 0 when the report is valid; otherwise 1 with the first error.
"""
import json
import sys


def main():
    kind, schema, report = sys.argv[1:4]
    try:
        if kind == "junit":
            import xmlschema

            xmlschema.XMLSchema(schema).validate(report)
        else:
            import jsonschema

            with open(schema, encoding="utf-8") as f:
                schema_json = json.load(f)
            with open(report, encoding="utf-8") as f:
                report_json = json.load(f)
            jsonschema.Draft202012Validator.check_schema(schema_json)
            jsonschema.Draft202012Validator(schema_json).validate(report_json)
    except Exception as error:  # every reason is a failure of the check
        print(f"{report}: {error}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
