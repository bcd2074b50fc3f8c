# The list is read in the user's locale: strict UTF-8 in UTF-8 and in the
# plain C locale, the C library's conversion in any other. Ids go back out
# as the bytes they were.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

# Locales made for the test alone, so that none needs to be installed.
export LOCPATH="$TOP/locales"
mkdir -p "$LOCPATH"
localedef -i en_US -f ISO-8859-1 "$LOCPATH/en_US.ISO-8859-1"
localedef -i ja_JP -f EUC-JP "$LOCPATH/ja_JP.EUC-JP"

new_case "Latin-1: no-break space trimmed, bytes kept"
printf '\xa0S\xe9\tu\xa0\n\xa0\n' >l.txt
LC_ALL=en_US.ISO-8859-1 run_listget l.txt
expect_status 0
expect_out "$(printf 'Download tool start:\nS\xe9 start ...\nfake wget: u\n\nS\xe9 finished\n start ...\nfake wget: \n\n finished')"

new_case "EUC-JP: ideographic space trimmed, invalid sequence refused"
printf '\xa1\xa1\xa4\xa2\tu\xa1\xa1\nS2\tv\x8e\n' >l.txt
# The characters in EUC-JP, the messages untranslated.
LC_ALL='' LC_CTYPE=ja_JP.EUC-JP LC_MESSAGES=C run_listget l.txt
expect_status 1
expect_out "$(printf 'Download tool start:\n\xa4\xa2 start ...\nfake wget: u\n\n\xa4\xa2 finished')"
expect_err "listget: 1 of 2 entries did not complete:
listget:   line 2: not fetched: its line can't be read; fix the list
listget: 1 of 2 entries complete; 1 to fix in the list; the run stopped at line 2: the lines after it were not read
listget: cannot read line 2 of list file 'l.txt': Invalid or incomplete multibyte or wide character"

new_case "C locale reads UTF-8"
printf '\xc2\xa0S\xc3\xa9\tu\xe3\x80\x80\nS2\t\xc3\n' >l.txt
LC_ALL=C run_listget l.txt
expect_status 1
expect_out "$(printf 'Download tool start:\nS\xc3\xa9 start ...\nfake wget: u\n\nS\xc3\xa9 finished')"
expect_err "listget: 1 of 2 entries did not complete:
listget:   line 2: not fetched: its line can't be read; fix the list
listget: 1 of 2 entries complete; 1 to fix in the list; the run stopped at line 2: the lines after it were not read
listget: cannot read line 2 of list file 'l.txt': Invalid or incomplete multibyte or wide character"

new_case "a UTF-8 list is not valid Latin-1 white space"
printf '\xc2\xa0S1\tu\n' >l.txt
LC_ALL=en_US.ISO-8859-1 run_listget l.txt
expect_status 0
# In Latin-1, C2 is a letter and A0 a no-break space inside the id.
expect "id" "$(printf '\xc2\xa0S1 start ...')" "$(sed -n 2p "$W/out")"

finish
