#!/usr/bin/python3
"""Makes the project list import's fixture files once; the tests read the committed files.

  /usr/bin/python3 tests/tools/make_import_fixtures.py   (Debian's python3, which has openpyxl)

Needs LibreOffice (soffice) and python3-openpyxl, which only this script uses. Writes into
quillbrook_core/tests/data/import/:
  libreoffice.xlsx   saved by LibreOffice from a flat ODF spreadsheet written here: an empty
                     first sheet, then the list with blank rows above its header, shared
                     strings (one of rich-text runs), number and formula cells and an empty
                     column (LibreOffice writes every text as a shared string)
  openpyxl.xlsx      written by openpyxl: inline strings (openpyxl writes no shared strings),
                     number, boolean and date cells, blank rows above the header, an empty
                     column and an absolute relationship target
  *.csv              byte-exact CSV files
"""
import datetime
import os
import pathlib
import shutil
import subprocess
import tempfile

import openpyxl

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUT = ROOT / "quillbrook_core" / "tests" / "data" / "import"

FODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:automatic-styles>
  <style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
 </office:automatic-styles>
 <office:body>
  <office:spreadsheet>
   <table:table table:name="Notes">
    <table:table-row><table:table-cell/></table:table-row>
   </table:table>
   <table:table table:name="Projects">
    <table:table-row><table:table-cell/></table:table-row>
    <table:table-row><table:table-cell/></table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>Job No.</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>Project Title</text:p></table:table-cell>
     <table:table-cell/>
     <table:table-cell office:value-type="string"><text:p>Status</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>Budget</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>24-001</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>Riverside Library</text:p></table:table-cell>
     <table:table-cell/>
     <table:table-cell office:value-type="string"><text:p>Active</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="1250.5"><text:p>1250.5</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="float" office:value="1042"><text:p>1042</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p><text:s text:c="2"/>Harbour Bridge Survey<text:s text:c="2"/></text:p></table:table-cell>
     <table:table-cell/>
     <table:table-cell office:value-type="string"><text:p>On Hold</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="3000"><text:p>3000</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>24-003</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>North <text:span text:style-name="T1">Campus</text:span> Hall</text:p></table:table-cell>
     <table:table-cell/>
     <table:table-cell office:value-type="string"><text:p>Closed</text:p></table:table-cell>
     <table:table-cell/>
    </table:table-row>
    <table:table-row><table:table-cell/></table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>24-004</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>Mill &amp; Co. &lt;Offices&gt; Zürich</text:p></table:table-cell>
     <table:table-cell/>
     <table:table-cell table:formula="of:=&quot;Act&quot;&amp;&quot;ive&quot;" office:value-type="string" office:string-value="Active"><text:p>Active</text:p></table:table-cell>
     <table:table-cell table:formula="of:=[.E4]+[.E5]" office:value-type="float" office:value="4250.5"><text:p>4250.5</text:p></table:table-cell>
    </table:table-row>
   </table:table>
  </office:spreadsheet>
 </office:body>
</office:document>
"""


def libreoffice_workbook() -> None:
    with tempfile.TemporaryDirectory() as work:
        source = pathlib.Path(work) / "libreoffice.fods"
        source.write_text(FODS, encoding="utf-8")
        profile = pathlib.Path(work) / "profile"
        subprocess.run(
            ["soffice", f"-env:UserInstallation=file://{profile}", "--headless",
             "--convert-to", "xlsx", "--outdir", work, str(source)],
            check=True, stdout=subprocess.DEVNULL)
        shutil.copyfile(pathlib.Path(work) / "libreoffice.xlsx", OUT / "libreoffice.xlsx")


def openpyxl_workbook() -> None:
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Projects"
    # Rows 1 and 2 stay blank; the header is on row 3 with column C left empty.
    sheet["A3"], sheet["B3"], sheet["D3"], sheet["E3"], sheet["F3"] = (
        "Project Number", "Project Name", "Active?", "Budget", "Start")
    rows = [
        ("24-101", "Quay Warehouse", True, 512, datetime.date(2024, 3, 1)),
        (2417, " Old Mill Conversion ", False, 12.5, None),
        ("24-103", "Station Square", None, None, None),
    ]
    for offset, (number, name, active, budget, start) in enumerate(rows):
        row = 4 + offset
        sheet.cell(row=row, column=1, value=number)
        sheet.cell(row=row, column=2, value=name)
        if active is not None:
            sheet.cell(row=row, column=4, value=active)
        if budget is not None:
            sheet.cell(row=row, column=5, value=budget)
        if start is not None:
            sheet.cell(row=row, column=6, value=start)
    book.save(OUT / "openpyxl.xlsx")


CSV_FILES = {
    # A byte-order mark before the first header.
    "bom.csv": b"\xef\xbb\xbfProject Number,Project Name,Status\r\n24-001,Riverside Library,Active\r\n",
    # Quoted fields holding a comma, a doubled quote and line breaks of all three kinds.
    "quoted.csv": (b'Job No.,Project Title,Status\n'
                   b'24-001,"Mill, Weir and Sluice",Active\n'
                   b'24-002,"The ""Old"" Granary",\n'
                   b'24-003,"North\r\nCampus",Closed\r'
                   b'24-004,"  Spaced  ",On Hold\n'),
    # An empty first line: the header row has no fields.
    "blank_first_line.csv": b"\nProject Number,Project Name\n24-001,Riverside Library\n",
    # Latin-1 bytes, not UTF-8.
    "invalid_utf8.csv": b"Project Number,Project Name\n24-001,Z\xfcrich Annex\n",
}


def main() -> None:
    OUT.mkdir(parents=True, exist_ok=True)
    libreoffice_workbook()
    openpyxl_workbook()
    for name, data in CSV_FILES.items():
        (OUT / name).write_bytes(data)


if __name__ == "__main__":
    os.umask(0o022)
    main()
