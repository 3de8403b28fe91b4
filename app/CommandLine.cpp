// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include <QDir>
#include <QFileInfo>

#include <limits>
#include <optional>

namespace {

// Code units 1 to 32 are blanks, tabs, line ends and other control characters. The character 0 is
// not among them, so it stays inside a parameter.
bool isSeparator(QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; }

// Only A to Z: other letters keep their case, as the option names are plain ASCII.
QString asciiLower(const QString& text)
{
    // Each character maps to exactly one character, so the lowered text keeps the length and
    // positions of the input. applyParameter relies on that: it finds the name in the lowered text
    // and cuts the value out of the original at the same offset.
    QString lower = text;
    for (QChar& c : lower)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return lower;
}

// Gives 0 to 15 whatever the base. The caller rejects a digit at or above its base, so "1a" fails
// as a decimal number.
std::optional<int> hexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return std::nullopt;
}

// Leading blanks, an optional sign, then decimal digits or hexadecimal ones behind
// "$", "x" or "0x". Anything else, nothing at all, or a number beyond 32 bits fails.
std::optional<int> toInteger(const QString& text)
{
    qsizetype i = 0;
    // Only plain spaces are skipped, not tabs. Trailing blanks are not skipped at all: "12 " fails
    // at the space.
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    // One sign at most: in "+-5" the "-" is read as a digit and fails.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    int base = 10;
    // The hexadecimal mark comes after the sign, so "-$10" gives -16. "0x" needs both characters;
    // a lone "0" stays a decimal zero.
    if (i < text.size() && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // A sign or mark with no digit behind it fails: "", "-", "$" and "0x" all give nullopt.
    if (i == text.size())
        return std::nullopt;
    // A negative number may reach one further than a positive one, so "-2147483648" converts while
    // "2147483648" fails.
    const qint64 limit = negative ? -qint64(std::numeric_limits<int>::min())
                                  : qint64(std::numeric_limits<int>::max());
    qint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const std::optional<int> digit = hexDigit(text[i]);
        if (!digit || *digit >= base)
            return std::nullopt;
        magnitude = magnitude * base + *digit;
        // The check after each digit keeps the magnitude below the limit times 16 plus 15, so the
        // 64-bit sum never overflows.
        if (magnitude > limit)
            return std::nullopt;
    }
    // When the magnitude is 2147483648, negating it gives exactly the smallest int, so the
    // conversion keeps the value.
    return int(negative ? -magnitude : magnitude);
}

// A double quote opens a stretch up to the next one (or the end); the quotes are dropped.
QString dropQuotes(const QString& parameter)
{
    // Every quote goes, balanced or not: a"b c"d becomes ab cd, the same text splitCommandLine
    // gives for a parameter it did not have to split.
    QString out = parameter;
    out.remove(u'"');
    return out;
}

} // namespace

QString CommandLineOptions::defaultPath() { return QDir::homePath(); }

QStringList splitCommandLine(const QString& commandLine)
{
    QStringList parameters;
    const qsizetype n = commandLine.size();
    qsizetype i = 0;
    // Each pass reads one parameter; the loop ends once only separators and empty quote pairs are
    // left.
    for (;;) {
        // Separators, and an empty pair of quotes where a parameter would start.
        for (;;) {
            while (i < n && isSeparator(commandLine[i]))
                ++i;
            // A parameter that is only "" is dropped, so a "" b gives two parameters. Inside a
            // parameter an empty pair merely vanishes: x""y gives xy.
            if (i + 1 < n && commandLine[i] == u'"' && commandLine[i + 1] == u'"')
                i += 2;
            else
                break;
        }
        if (i >= n)
            break;
        QString parameter;
        // Separators inside a quoted stretch are kept, so /path="/srv/My Scans" is one parameter:
        // /path=/srv/My Scans.
        while (i < n && !isSeparator(commandLine[i])) {
            if (commandLine[i] == u'"') {
                ++i;
                while (i < n && commandLine[i] != u'"')
                    parameter += commandLine[i++];
                // An unclosed quote runs to the end of the line; the closing quote itself is never
                // added.
                if (i < n)
                    ++i;
            } else {
                parameter += commandLine[i++];
            }
        }
        parameters.append(parameter);
    }
    return parameters;
}

namespace {

// None stands for a parameter that contains none of the six names; applyParameter ignores it.
enum class Option { None, Resolution, Mode, Adf, Ext, Path, Fname };

struct OptionName
{
    Option option;
    QStringView name;
};

// The order in which names are tested by the substring rule.
constexpr OptionName kOptionNames[] = {
    {Option::Resolution, u"resolution"}, {Option::Mode, u"mode"}, {Option::Adf, u"adf"},
    {Option::Ext, u"ext"},               {Option::Path, u"path"}, {Option::Fname, u"fname"},
};

// The name right behind the one-character prefix decides, so "/path=/srv/context" is a
// folder; a parameter that begins with none of the names falls back to the first name it
// contains anywhere ("/readfile" is the feeder).
Option optionOf(const QString& lower)
{
    // The first character is skipped whatever it is. The name only has to start the rest, so
    // "/pathname" is read as Path.
    const QStringView afterPrefix = QStringView(lower).mid(1);
    for (const OptionName& o : kOptionNames)
        if (afterPrefix.startsWith(o.name))
            return o.option;
    // This fallback searches the whole lowered parameter, prefix included, in table order, and the
    // first hit wins: "/xmodeext" contains both "mode" and "ext" and is read as Mode.
    for (const OptionName& o : kOptionNames)
        if (lower.contains(o.name))
            return o.option;
    return Option::None;
}

// Gives an empty view for None; valueOf is never called for that case.
QStringView nameOf(Option option)
{
    for (const OptionName& o : kOptionNames)
        if (o.option == option)
            return o.name;
    return {};
}

// Reads one parameter of the six options into options.
void applyParameter(const QString& parameter, CommandLineOptions& options)
{
    // The value sits behind a one-character prefix, the name and a one-character
    // separator; neither character is looked at, so "/x=1" and "-X:1" read alike.
    constexpr qsizetype maxValueLength = 100;
    // Names and numbers are matched on the lowered text; text values are cut from the original
    // parameter so that their case survives.
    const QString lower = asciiLower(parameter);
    const Option option = optionOf(lower);
    const auto valueOf = [option](const QString& text) {
        // The value is counted from the start of the parameter: for "/resolution=300", 1 + 10 + 1
        // = 12 characters are skipped, leaving "300". For a name found by the fallback,
        // "/xresolution=300" leaves "=300", which fails to convert and is ignored. A longer value
        // is cut to its first 100 characters.
        return text.mid(1 + nameOf(option).size() + 1, maxValueLength);
    };
    switch (option) {
    case Option::Resolution:
        // A value that does not convert leaves the earlier one in place. Parameters are read left
        // to right, so the last one that converts wins.
        if (const auto value = toInteger(valueOf(lower)))
            options.resolution = *value;
        break;
    case Option::Mode:
        if (const auto value = toInteger(valueOf(lower)))
            options.mode = *value;
        break;
    case Option::Adf:
        // Any value is ignored: "/adf=0" still turns the feeder on.
        options.adf = true;
        break;
    case Option::Ext:
        options.ext = valueOf(parameter);
        break;
    case Option::Path:
        // Folder and name keep their case: file systems here tell the cases apart.
        options.path = valueOf(parameter);
        break;
    case Option::Fname:
        options.fname = valueOf(parameter);
        break;
    case Option::None:
        break;
    }
}

bool isLongOption(const QString& parameter) { return parameter.startsWith(u"--"); }

// "--name=value": the value, or nullopt when the parameter is not that option.
std::optional<QString> longValue(const QString& parameter, QStringView name)
{
    // The name must be followed by "=", so "--devices=x" is not --device. "--output=" gives an
    // empty value.
    if (!parameter.startsWith(name) || parameter.size() == name.size()
        || parameter[name.size()] != u'=')
        return std::nullopt;
    return parameter.mid(name.size() + 1);
}

// Reads a "--" parameter as one of our options. False when it is none of them, and then
// either a usage error (it names nothing we know) or left to the six options (it holds one
// of their names: "--resolution=300" keeps its old reading, which ignores it).
bool applyLongOption(const QString& parameter, ScriptOptions& script)
{
    struct Flag
    {
        QStringView name;
        bool ScriptOptions::*field;
    };
    static constexpr Flag flags[] = {
        {u"--help", &ScriptOptions::help},       {u"--version", &ScriptOptions::version},
        {u"--list-devices", &ScriptOptions::listDevices}, {u"--batch", &ScriptOptions::batch},
        {u"--progress", &ScriptOptions::progress},
    };
    for (const Flag& f : flags) {
        // Flags match only exactly: "--help=1" matches none of them and ends up as an unknown
        // option.
        if (parameter == f.name) {
            script.*(f.field) = true;
            return true;
        }
    }
    struct Valued
    {
        QStringView name;
        QString ScriptOptions::*field;
        const char* what;
    };
    static constexpr Valued valued[] = {
        {u"--device", &ScriptOptions::device, "a device name"},
        {u"--output", &ScriptOptions::output, "a file name"},
        {u"--tiff-compression", &ScriptOptions::tiffCompression, "a compression"},
    };
    for (const Valued& v : valued) {
        if (parameter == v.name) {
            // A bare name reports how to spell it. For --device the message is "--device needs a
            // device name: --device=<DEVICE>", the placeholder being the name without its dashes,
            // in capitals.
            script.usageErrors << QStringLiteral("%1 needs %2: %1=<%3>")
                                      .arg(v.name, QLatin1String(v.what),
                                           v.name.mid(2).toString().toUpper());
            return true;
        }
        if (const auto value = longValue(parameter, v.name)) {
            // A repeated option overwrites the earlier value; an empty value is reported and
            // leaves the field as it was.
            if (value->isEmpty())
                script.usageErrors << QStringLiteral("%1 needs %2").arg(v.name, QLatin1String(v.what));
            else
                script.*(v.field) = *value;
            return true;
        }
    }
    // "--resolution=300" contains "resolution", so false hands it to applyParameter. That skips 12
    // characters and leaves "=300", which fails to convert, so the parameter changes nothing.
    if (optionOf(asciiLower(parameter)) != Option::None)
        return false;
    script.usageErrors << QStringLiteral("unknown option %1").arg(parameter);
    return true;
}

bool isMultipageName(const QString& file)
{
    // The suffix is what follows the last dot, compared without case: "scan.tar.TIF" counts as
    // tif.
    const QString suffix = QFileInfo(file).suffix().toLower();
    return suffix == u"pdf" || suffix == u"tif" || suffix == u"tiff";
}

bool isImageName(const QString& file)
{
    static const QStringList known{"bmp", "gif", "jpg", "jpeg", "png", "pdf", "tif", "tiff"};
    return known.contains(QFileInfo(file).suffix().toLower());
}

// What cannot be carried out as written, now that every parameter is read.
void checkTogether(const CommandLineOptions& options, ScriptOptions& script)
{
    if (script.help || script.version || script.listDevices)
        return; // they answer at once; the scan options do not matter then
    // A negative resolution still counts as a scan. It gets its own error rather than also the
    // "need /resolution" one.
    const bool scan = options.resolution != 0;
    if (options.resolution < 0)
        script.usageErrors << QStringLiteral("the resolution must be a positive number of dots per inch");
    if (!scan && (script.batch || script.progress || !script.device.isEmpty() || !script.output.isEmpty()))
        script.usageErrors << QStringLiteral("--device, --batch, --output and --progress need /resolution=<dpi>");
    // Checked even without a scan, so "--batch" alone reports both errors.
    if (script.batch && !options.adf)
        script.usageErrors << QStringLiteral("--batch takes every sheet of the feeder: add /adf");
    if (!script.tiffCompression.isEmpty()) {
        // The output file decides over /ext. With /ext=tif and --output=a.png the suffix is png,
        // and the compression is refused.
        const QString suffix = script.output.isEmpty() ? options.ext.toLower()
                                                       : QFileInfo(script.output).suffix().toLower();
        // Only the first failing check is reported: an unknown name is reported before a missing
        // resolution.
        if (tiffCompressionTag(script.tiffCompression) == 0)
            script.usageErrors << QStringLiteral("--tiff-compression needs none, lzw, jpeg, rle, g3 or g4");
        else if (!scan)
            script.usageErrors << QStringLiteral("--tiff-compression needs /resolution=<dpi>");
        else if (suffix != u"tif" && suffix != u"tiff")
            script.usageErrors << QStringLiteral("--tiff-compression needs TIFF pages: /ext=tif or --output=<file>.tif");
    }
    if (!script.output.isEmpty() && !isImageName(script.output))
        script.usageErrors << QStringLiteral("--output needs a file ending in .bmp, .gif, .jpg, .png, .pdf or .tif");
    else if (script.batch && !script.output.isEmpty() && !isMultipageName(script.output))
        script.usageErrors << QStringLiteral("--batch with --output needs a .pdf or .tif file, which can hold every sheet");
}

} // namespace

int tiffCompressionTag(const QString& name)
{
    // The values of the TIFF Compression tag, as the format settings window hands them on.
    static const struct
    {
        QLatin1String name;
        int tag;
    } names[] = {
        {QLatin1String("none"), 1}, {QLatin1String("rle"), 2}, {QLatin1String("g3"), 3},
        {QLatin1String("g4"), 4},   {QLatin1String("lzw"), 5}, {QLatin1String("jpeg"), 7},
    };
    // The comparison ignores case, so "LZW" gives 5. The 0 for an unknown name is what
    // checkTogether tests for.
    for (const auto& n : names)
        if (name.compare(n.name, Qt::CaseInsensitive) == 0)
            return n.tag;
    return 0;
}

CommandLineOptions parseCommandLine(const QStringList& parameters)
{
    // Usage errors and the "--" options are dropped here; callers that need them use
    // parseFullCommandLine.
    return parseFullCommandLine(parameters).options;
}

ParsedCommandLine parseFullCommandLine(const QStringList& parameters)
{
    ParsedCommandLine parsed;
    for (const QString& parameter : parameters) {
        // A "--" parameter that applyLongOption declines falls through to the six options.
        if (isLongOption(parameter) && applyLongOption(parameter, parsed.script))
            continue;
        applyParameter(parameter, parsed.options);
    }
    // The combinations are checked only after every parameter is read, so their order does not
    // matter: "--batch /adf" is accepted like "/adf --batch".
    checkTogether(parsed.options, parsed.script);
    return parsed;
}

bool ParsedCommandLine::needsNoWindow() const
{
    // Usage errors count too, so that they are printed without a window being opened.
    return options.resolution != 0 || script.help || script.version || script.listDevices
        || !script.usageErrors.isEmpty();
}

ParsedCommandLine fullCommandLineFromArguments(const QStringList& argv)
{
    QStringList parameters;
    // Index 0 is the program's path and is skipped.
    for (qsizetype i = 1; i < argv.size(); ++i)
        parameters.append(dropQuotes(argv[i]));
    return parseFullCommandLine(parameters);
}

CommandLineOptions commandLineFromArguments(const QStringList& argv)
{
    return fullCommandLineFromArguments(argv).options;
}

QString usageText(const QString& programName)
{
    // Every %1 in the text becomes the program's name.
    return QStringLiteral(
               "Usage: %1                      the scanning wizard\n"
               "       %1 /resolution=<dpi> [/mode=0|1|2] [/adf] [/ext=<extension>]\n"
               "          [/path=<folder>] [/fname=<prefix>] [--device=<name>] [--batch]\n"
               "          [--output=<file>] [--progress] [--tiff-compression=<name>]\n"
               "       %1 --list-devices | --help | --version\n"
               "\n"
               "A non-zero resolution scans from the command line and ends; no display is needed.\n"
               "The page goes to <folder>/<prefix> <n>.<extension>, n counting up from 1 to the\n"
               "first name not taken; an existing file is never replaced.\n"
               "\n"
               "  /resolution=<dpi>  resolution in dots per inch (the device's nearest)\n"
               "  /mode=<n>          0 black and white (default), 1 gray, 2 colour\n"
               "  /adf               take the page from the document feeder\n"
               "  /ext=<extension>   bmp (default), gif, jpg, png, pdf or tiff\n"
               "  /path=<folder>     folder of the page (default: the home folder)\n"
               "  /fname=<prefix>    start of the file name (default: quillora)\n"
               "  The character before the name and the one after it may be any (-mode:2);\n"
               "  letter case of the name does not matter.\n"
               "\n"
               "  --device=<name>    scan from this device: a SANE name (test:1) or a product name\n"
               "                     (default: the remembered scanner, else $SANE_DEFAULT_DEVICE,\n"
               "                     else the first one)\n"
               "  --batch            with /adf: every sheet the feeder holds, a file each\n"
               "  --output=<file>    exactly this file, its format from its extension; with\n"
               "                     --batch a .pdf or .tif file holds every sheet\n"
               "  --progress         report each page's progress on standard error\n"
               "  --tiff-compression=<name>\n"
               "                     TIFF pages compressed with none, lzw (default), jpeg, or\n"
               "                     for black and white rle, g3 or g4\n"
               "  --list-devices     list each device's SANE name and product name, and end\n"
               "  --help             show this text, and end\n"
               "  --version          show the program's version, and end\n"
               "\n"
               "Exit codes: 0 page(s) written; 2 usage error; 3 no scanner or scanner failure;\n"
               "4 a file could not be written; 130 interrupted (SIGINT, SIGTERM); 1 the wizard\n"
               "has no display.\n")
        .arg(programName);
}
