{ An Object Pascal host: StoreWebAddr (the unit KeyUrl, KeyUrl.pas) from the
  command line, built with Free Pascal in Delphi mode (fpc -Mdelphi):
  keyurl.dll (stdcall) on Windows, libkeyurl.so on Linux.

    example URL [DEVICE_PATH]

  Prints the return value, the path buffer and the message in UTF-8; exits 0
  when the address was stored, 1 when not, 2 on wrong usage or a URL with a
  character that code page 936 lacks (refused before the key is touched). }
program example;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

uses
{$IFDEF UNIX}
  cwstring,  { code page conversions through iconv }
{$ENDIF}
  SysUtils,
  KeyUrl;

procedure WriteBytes(const S: RawByteString);
var
  Output: THandle;
begin
  { As bytes: Write would convert to the console's code page. }
  Output := StdOutputHandle;
  if Length(S) > 0 then
    FileWrite(Output, S[1], Length(S));
end;

var
  // docs-begin: pascal-call
  Path, Msg: UnicodeString;
  Returned: Integer;
  // docs-end: pascal-call
begin
  if (ParamCount < 1) or (ParamCount > 2) then
  begin
    WriteLn(ErrOutput, 'usage: example URL [DEVICE_PATH]');
    Halt(2);
  end;
  Path := '';   { empty: the library finds the key }
  if ParamCount = 2 then
    Path := UnicodeString(ParamStr(2));

  // docs-begin: pascal-main
  try
    Returned := StoreWebAddr(UnicodeString(ParamStr(1)), Path, Msg);
  except
    on E: EKeyUrlText do
    begin
      WriteLn(ErrOutput, 'not stored: ', E.Message);
      Halt(2);
    end;
  end;
  WriteBytes('SetWebAddr returned ' + IntToStr(Returned) + #10);
  WriteBytes('device path: ' + UTF8Encode(Path) + #10);
  WriteBytes('message: ' + UTF8Encode(Msg) + #10);
  // docs-end: pascal-main
  if Returned = 1 then
    Halt(0)
  else
    Halt(1);
end.
