{ An Object Pascal host in Delphi mode, built with Free Pascal (fpc -Mdelphi):
  keyurl.dll (stdcall) on Windows, libkeyurl.so on Linux. The declaration of
  SetWebAddr and the GBK decoding are Delphi's as they stand.

    example URL [DEVICE_PATH]

  Prints the return value, the path buffer and the message in UTF-8; exits 0
  when the address was stored, 1 when not, 2 on wrong usage. }
program example;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

uses
{$IFDEF UNIX}
  cwstring,  { code page conversions through iconv }
{$ENDIF}
  SysUtils;

// docs-begin: pascal
{$IFDEF MSWINDOWS}
function SetWebAddr(Url, DevicePath, Msg: PAnsiChar): Integer; stdcall;
  external 'keyurl.dll';
{$ELSE}
function SetWebAddr(Url, DevicePath, Msg: PAnsiChar): Integer; cdecl;
  external 'keyurl';  { links libkeyurl.so; runs with libkeyurl.so.1 }
{$ENDIF}

type
  GbkString = type AnsiString(936);

{ The message is GBK (code page 936) whatever the system's code page is. }
function MessageAsUtf8(Msg: PAnsiChar): UTF8String;
var
  Gbk: RawByteString;
begin
  SetString(Gbk, Msg, StrLen(Msg));
  SetCodePage(Gbk, 936, False);
  Result := UTF8String(GbkString(Gbk));
end;
// docs-end: pascal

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
  Url: AnsiString;
  // docs-begin: pascal-call
  Path: array[0..259] of AnsiChar;   { a device path fits MAX_PATH }
  Msg: array[0..41] of AnsiChar;
  Returned: Integer;
  // docs-end: pascal-call
begin
  if (ParamCount < 1) or (ParamCount > 2) then
  begin
    WriteLn(ErrOutput, 'usage: example URL [DEVICE_PATH]');
    Halt(2);
  end;
  Url := ParamStr(1);
  FillChar(Path, SizeOf(Path), 0);   { empty: the library finds the key }
  FillChar(Msg, SizeOf(Msg), 0);
  if ParamCount = 2 then
  begin
    if Length(ParamStr(2)) >= Length(Path) then
    begin
      WriteLn(ErrOutput, 'device path too long');
      Halt(2);
    end;
    StrPCopy(Path, ParamStr(2));
  end;

  // docs-begin: pascal-main
  Returned := SetWebAddr(PAnsiChar(Url), Path, Msg);
  WriteBytes('SetWebAddr returned ' + IntToStr(Returned) + #10);
  WriteBytes('device path: ' + StrPas(Path) + #10);
  WriteBytes('message: ' + MessageAsUtf8(Msg) + #10);
  // docs-end: pascal-main
  if Returned = 1 then
    Halt(0)
  else
    Halt(1);
end.
