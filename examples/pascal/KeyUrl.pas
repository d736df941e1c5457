{ KeyUrl: SetWebAddr for Delphi and Free Pascal (-Mdelphi) hosts.
  keyurl.dll (stdcall) on Windows, libkeyurl.so (cdecl) on Linux.

  The key keeps a web address as bytes, and keyurl's commands store text in
  code page 936 (GBK): StoreWebAddr does the same whatever the system's code
  page is, and refuses text that code page 936 cannot hold. Add the unit to
  your project and put KeyUrl in its uses clause. }
unit KeyUrl;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

uses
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
  { Raised, before the key is touched, for text the key cannot be given. }
  EKeyUrlText = class(Exception);

{ The bytes the key keeps for Text: code page 936, no NUL added. Raises
  EKeyUrlText for a character that code page 936 lacks (the encoder puts
  "?" in its place; a round trip shows it) and for a NUL. }
function UrlToCp936(const Text: UnicodeString): TBytes;

{ Stores Url in the key. DevicePath: '' to let the library find the key; it
  then holds the path the library used, to pass again on later calls. Msg:
  one of the key's three messages. Returns SetWebAddr's value: 1 when the
  whole record is in the key, else 0. }
function StoreWebAddr(const Url: UnicodeString; var DevicePath: UnicodeString;
  out Msg: UnicodeString): Integer;
// docs-end: pascal

implementation

const
  PathBufferSize = 260;    { a device interface path fits MAX_PATH }
  MessageBufferSize = 42;  { the longest message with its NUL }

// docs-begin: pascal-implementation
function UrlToCp936(const Text: UnicodeString): TBytes;
var
  Cp936: TEncoding;
  I, N: Integer;
  Character: UnicodeString;
begin
  Cp936 := TEncoding.GetEncoding(936);
  try
    I := 1;
    while I <= Length(Text) do
    begin
      N := 1;
      if (Ord(Text[I]) >= $D800) and (Ord(Text[I]) <= $DBFF) and (I < Length(Text)) then
        N := 2;   { a surrogate pair: one character }
      Character := Copy(Text, I, N);
      if Character = #0 then
        raise EKeyUrlText.CreateFmt('a NUL at position %d', [I]);
      if Cp936.GetString(Cp936.GetBytes(Character)) <> Character then
        raise EKeyUrlText.CreateFmt('the character at position %d has no code page 936 form',
          [I]);
      Inc(I, N);
    end;
    Result := Cp936.GetBytes(Text);
  finally
    Cp936.Free;
  end;
end;

function BufferText(const Buffer: array of AnsiChar): UnicodeString;
var
  Cp936: TEncoding;
  Bytes: TBytes;
  Length: Integer;
begin
  Length := 0;
  while (Length <= High(Buffer)) and (Buffer[Length] <> #0) do
    Inc(Length);
  SetLength(Bytes, Length);
  if Length > 0 then
    Move(Buffer[0], Bytes[0], Length);
  Cp936 := TEncoding.GetEncoding(936);
  try
    Result := Cp936.GetString(Bytes);
  finally
    Cp936.Free;
  end;
end;

function StoreWebAddr(const Url: UnicodeString; var DevicePath: UnicodeString;
  out Msg: UnicodeString): Integer;
var
  UrlBytes, Given: TBytes;
  Path: array[0..PathBufferSize - 1] of AnsiChar;
  Message: array[0..MessageBufferSize - 1] of AnsiChar;
begin
  UrlBytes := UrlToCp936(Url);
  SetLength(UrlBytes, Length(UrlBytes) + 1);   { NUL-terminated }
  UrlBytes[High(UrlBytes)] := 0;
  { Device paths are ASCII, which code page 936 keeps as it is. }
  Given := UrlToCp936(DevicePath);
  if Length(Given) >= PathBufferSize then
    raise EKeyUrlText.Create('the device path does not fit 260 bytes');
  FillChar(Path, SizeOf(Path), 0);
  FillChar(Message, SizeOf(Message), 0);
  if Length(Given) > 0 then
    Move(Given[0], Path[0], Length(Given));
  Result := SetWebAddr(PAnsiChar(@UrlBytes[0]), Path, Message);
  DevicePath := BufferText(Path);
  Msg := BufferText(Message);
end;
// docs-end: pascal-implementation

end.
