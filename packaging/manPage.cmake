# Writes the plenvora-cli manual page from the program's own --help text, so the two never differ.
# Usage: cmake -DCLI=path/to/plenvora-cli -DOUTPUT=plenvora-cli.1 -DVERSION=x.y -P manPage.cmake
execute_process(COMMAND "${CLI}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CLI} --help failed: ${status}")
endif()
# troff: backslashes written as \e, minus signs as \-, and no line may start with a control character.
string(REPLACE "\\" "\\e" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
file(WRITE "${OUTPUT}"
".TH PLENVORA\\-CLI 1 \"\" \"plenvora ${VERSION}\" \"User Commands\"
.SH NAME
plenvora\\-cli \\- stack the sharpest frames of planet recordings into 16\\-bit images
.SH SYNOPSIS
.B plenvora\\-cli
[\\fIoptions\\fR] \\fIRECORDING\\fR...
.SH DESCRIPTION
.nf
${help}.fi
.SH SEE ALSO
The desktop window \\fBplenvora\\fR runs the same batch.
")
