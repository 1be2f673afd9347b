-- "Defaults.cfg": the rows every new settings list starts with. The build
-- runs this text with the sqlite3 program into the program folder, where the
-- engine attaches the result read-only.
--
-- Folder entries are relative to a covered root, one leading and one trailing
-- "/" optional; folder and versioned-type entries are matched as
-- "<root>/<entry>", where "*" also spans "/". Excluded file types match a
-- file's name. Case is ignored in every list.

CREATE TABLE [IncludedFolders] ([Path] TEXT COLLATE NOCASE);
CREATE TABLE [ExcludedFolders] ([Path] TEXT COLLATE NOCASE);
CREATE TABLE [IncludedVersionFileTypes] ([FileType] TEXT COLLATE NOCASE);
CREATE TABLE [ExcludedFileTypes] ([FileType] TEXT COLLATE NOCASE);

-- A root is covered deliberately: everything below it is included.
INSERT INTO [IncludedFolders] ([Path]) VALUES ('*');

-- Caches, the desktop trash and rebuilt data.
INSERT INTO [ExcludedFolders] ([Path]) VALUES
  ('*/.cache/*'),
  ('*/.local/share/Trash/*'),
  ('*/.thumbnails/*'),
  ('*/node_modules/*'),
  ('*/.git/objects/*');

-- Office documents and plain texts keep their earlier versions.
INSERT INTO [IncludedVersionFileTypes] ([FileType]) VALUES
  ('*.odt'), ('*.ods'), ('*.odp'), ('*.odg'),
  ('*.doc'), ('*.docx'), ('*.xls'), ('*.xlsx'), ('*.ppt'), ('*.pptx'),
  ('*.txt'), ('*.md');

-- Temporary, lock, swap and partial-download files are never kept.
INSERT INTO [ExcludedFileTypes] ([FileType]) VALUES
  ('*.tmp'), ('*.temp'), ('*~'), ('~*'), ('.~lock.*'),
  ('*.swp'), ('*.swx'), ('*.part'), ('*.crdownload');
