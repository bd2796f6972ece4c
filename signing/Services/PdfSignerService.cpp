#include "signing/Services/PdfSignerService.h"

#include <fcntl.h>
#include <pk11pub.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <podofo/podofo.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include "common/FileIo.h"
#include "common/Text.h"
#include "signing/Pdf/AppendOutputDevice.h"
#include "signing/Pdf/FormAppearances.h"
#include "signing/Pdf/IncrementalUpdateWriter.h"
#include "signing/Pdf/PdfErrorText.h"
#include "signing/Pdf/RevisionChanges.h"
#include "signing/Pdf/SignatureAppearance.h"
#include "signing/Pdf/SignatureGeometry.h"
#include "signing/Pdf/SignatureImage.h"
#include "signing/Services/PinPromptSession.h"
#include "signing/Services/X509Certificate2SignatureContainer.h"

namespace Velloran::Sign::Services {
namespace {

using namespace PoDoFo;
using Models::SignParams;
using Security::X509Certificate2;

constexpr const char* DefaultFieldName = "Signature1";
constexpr std::size_t ReservedSignatureBytes = 8192;
constexpr std::size_t CopyBufferBytes = 1 << 20;
// Written where the signature goes, then overwritten; unlike zeros it cannot occur by chance.
constexpr char BeaconPattern[] = "VelloranSignaturePlaceholder";
constexpr char ByteRangePlaceholder[] = "[ 0 1234567890 1234567890 1234567890]";

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : _fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    int Get() const { return _fd; }
    // Reports what close() says: on some file systems a failed write surfaces only here.
    void Close() {
        int fd = _fd;
        _fd = -1;
        if (fd >= 0 && ::close(fd) != 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot write the output file");
        }
    }

private:
    int _fd;
};

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno("Cannot write the output file");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

std::string ReadInput(int fd, std::size_t offset, std::size_t length) {
    std::string bytes(length, '\0');
    if (FileIo::ReadAt(fd, bytes.data(), length, offset) != static_cast<ssize_t>(length)) {
        ThrowErrno("Cannot read the input file");
    }
    return bytes;
}

class Sha256 {
public:
    Sha256() : _ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        if (!_ctx || EVP_DigestInit_ex(_ctx.get(), EVP_sha256(), nullptr) != 1) {
            throw std::runtime_error("SHA-256 is not available.");
        }
    }
    void Update(const char* data, std::size_t size) { EVP_DigestUpdate(_ctx.get(), data, size); }
    std::array<uint8_t, 32> Final() {
        std::array<uint8_t, 32> digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(_ctx.get(), digest.data(), &length);
        return digest;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> _ctx;
};

std::set<std::string> ExistingFieldNames(PdfAcroForm& form) {
    std::set<std::string> names;
    PdfObject* fields = form.GetObject()->GetIndirectKey("Fields");
    if (fields == nullptr || !fields->IsArray()) {
        return names;
    }
    for (PdfObject& entry : fields->GetArray()) {
        PdfObject* field = entry.IsReference()
                               ? form.GetObject()->GetOwner()->GetObject(entry.GetReference())
                               : &entry;
        if (field == nullptr || !field->IsDictionary()) {
            continue;
        }
        PdfObject* title = field->GetDictionary().GetKey("T");
        if (title != nullptr && title->IsString()) {
            names.insert(title->GetString().GetStringUtf8());
        }
    }
    return names;
}

// The default name stays "Signature1" unless a field of that name exists already (a
// document signed before): two fields of one name would be one field to a viewer.
std::string ChooseFieldName(const std::string& requested, PdfAcroForm& form) {
    const std::set<std::string> existing = ExistingFieldNames(form);
    if (!requested.empty()) {
        if (existing.count(requested) != 0) {
            throw std::runtime_error("The document already has a field named \"" + requested +
                                     "\".");
        }
        return requested;
    }
    std::string name = DefaultFieldName;
    for (int n = 2; existing.count(name) != 0; ++n) {
        name = "Signature" + std::to_string(n);
    }
    return name;
}

void InitPoDoFoOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        PdfError::EnableDebug(false);
        PdfError::EnableLogging(false);
    });
}

// Logs the token out after signing if this signing logged it in, so the key does not stay
// usable in this process.
class TokenLoginGuard {
public:
    explicit TokenLoginGuard(PK11SlotInfo* slot)
        : _slot(slot), _wasLoggedIn(slot == nullptr || PK11_IsLoggedIn(slot, nullptr)) {}
    ~TokenLoginGuard() {
        if (_slot != nullptr && !_wasLoggedIn && PK11_IsLoggedIn(_slot, nullptr)) {
            PK11_Logout(_slot);
        }
    }

private:
    PK11SlotInfo* _slot;
    bool _wasLoggedIn;
};

struct SignatureLayout {
    std::size_t ContentsOffset = 0;  // of '<' within the update
    std::size_t ContentsLength = 0;  // including '<' and '>'
};

SignatureLayout FillByteRange(Pdf::AppendOutputDevice& device, const std::string& beacon) {
    std::string& data = device.Data();
    std::size_t beaconAt = data.find(beacon);
    if (beaconAt == std::string::npos || beaconAt == 0 || data[beaconAt - 1] != '<') {
        throw std::runtime_error("The reserved signature space was not written.");
    }
    SignatureLayout layout;
    layout.ContentsOffset = beaconAt - 1;
    layout.ContentsLength = beacon.size() + 2;
    std::size_t rangeAt = data.rfind(ByteRangePlaceholder, layout.ContentsOffset);
    if (rangeAt == std::string::npos) {
        throw std::runtime_error("The signature byte range was not written.");
    }
    const std::size_t total = device.GetLength();
    const std::size_t first = device.BaseOffset() + layout.ContentsOffset;
    const std::size_t second = first + layout.ContentsLength;
    std::string range = "[0 " + std::to_string(first) + " " + std::to_string(second) + " " +
                        std::to_string(total - second) + "]";
    const std::size_t width = sizeof(ByteRangePlaceholder) - 1;
    if (range.size() > width) {
        throw std::runtime_error("The document is too large to sign.");
    }
    range.insert(range.size() - 1, width - range.size(), ' ');
    data.replace(rangeAt, width, range);
    return layout;
}

}  // namespace

std::string PdfSignerService::BuildTextContent(const X509Certificate2& certificate,
                                               const std::string& text) {
    if (!Text::IsBlank(text)) {
        return text;
    }
    return certificate.SimpleName();
}

PdfSignerService::PdfSignerService(std::shared_ptr<Interfaces::IPinPrompt> pinPrompt)
    : _pinPrompt(std::move(pinPrompt)) {}

std::future<void> PdfSignerService::SignPdfAsync(const SignParams& request,
                                                 const X509Certificate2& certificate,
                                                 CancellationToken token) {
    return std::async(std::launch::async, [this, request, certificate, token = std::move(token)] {
        SignPdf(request, certificate, token);
    });
}

void PdfSignerService::SignPdf(const SignParams& request, const X509Certificate2& certificate,
                               const CancellationToken& token) {
    token.ThrowIfCancellationRequested();
    InitPoDoFoOnce();
    bool outputCreated = false;
    try {
        // Declared first so it is released last: the output is closed before the reader.
        FileDescriptor input(::open(request.InputPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (input.Get() < 0) {
            ThrowErrno("Cannot open the input file " + request.InputPath);
        }
        struct stat inputStat {};
        if (::fstat(input.Get(), &inputStat) != 0) {
            ThrowErrno("Cannot read the input file");
        }
        const auto inputSize = static_cast<std::size_t>(inputStat.st_size);
        // PoDoFo reads through the descriptor we hold, so both see the same file.
        PdfMemDocument document;
        const std::string inputViaFd = "/proc/self/fd/" + std::to_string(input.Get());
        document.Load(inputViaFd.c_str(), true);
        if (document.GetEncrypted()) {
            throw std::runtime_error("Encrypted documents cannot be signed.");
        }
        // New objects get numbers after all the document has had, never a freed one.
        document.GetObjects().SetCanReuseObjectNumbers(false);
        const Pdf::PreviousRevision previous =
            Pdf::ReadPreviousRevision(inputSize, [&](std::size_t offset, std::size_t length) {
                return offset >= inputSize
                           ? std::string()
                           : ReadInput(input.Get(), offset, std::min(length, inputSize - offset));
            });

        // Opened without truncation first: a path that leads to the input (link, bind
        // mount) must not wipe the document being signed.
        FileDescriptor output(
            ::open(request.OutputPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (output.Get() < 0) {
            ThrowErrno("Cannot create the output file " + request.OutputPath);
        }
        outputCreated = true;
        struct stat outputStat {};
        if (::fstat(output.Get(), &outputStat) != 0) {
            ThrowErrno("Cannot create the output file");
        }
        if (outputStat.st_dev == inputStat.st_dev && outputStat.st_ino == inputStat.st_ino) {
            outputCreated = false;  // it is the input: never delete it
            throw std::runtime_error("The output file is the input file.");
        }
        if (::ftruncate(output.Get(), 0) != 0) {
            ThrowErrno("Cannot create the output file");
        }

        if (_outputCreatedHook) {
            _outputCreatedHook();
        }
        token.ThrowIfCancellationRequested();

        const int pageCount = document.GetPageCount();
        if (request.PageNumber < 1 || request.PageNumber > pageCount) {
            throw std::out_of_range("Page " + std::to_string(request.PageNumber) +
                                    " does not exist; the document has " +
                                    std::to_string(pageCount) + " pages.");
        }
        PdfPage* page = document.GetPage(request.PageNumber - 1);
        const PdfRect box = page->GetCropBox();  // the media box when there is no crop box
        const Pdf::SignaturePlacement placement = Pdf::PlaceSignature(
            {static_cast<float>(box.GetLeft()), static_cast<float>(box.GetBottom()),
             static_cast<float>(box.GetWidth()), static_cast<float>(box.GetHeight()),
             page->GetRotation()},
            request);
        const Pdf::RectF& rect = placement.Rect;

        const Pdf::RevisionChanges changes(document, *page);
        PdfAcroForm* form = document.GetAcroForm(true, ePdfAcroFormDefaultAppearance_None);
        const std::string fieldName = ChooseFieldName(request.FieldName, *form);
        form->GetObject()->GetDictionary().AddKey("SigFlags", PdfObject(static_cast<pdf_int64>(3)));
        Pdf::StopRebuildingAppearances(*form);

        PdfSignatureField field(page, PdfRect(rect.Left, rect.Bottom, rect.Width, rect.Height),
                                &document);
        field.SetFieldName(PdfString(reinterpret_cast<const pdf_utf8*>(fieldName.c_str())));
        field.GetWidgetAnnotation()->SetFlags(ePdfAnnotationFlags_Print);
        if (placement.Rotation != 0) {
            // Tells form editors how the widget is turned; the drawing below is turned too.
            PdfDictionary characteristics;
            characteristics.AddKey("R", PdfObject(static_cast<pdf_int64>(placement.Rotation)));
            field.GetWidgetAnnotation()->GetObject()->GetDictionary().AddKey("MK", characteristics);
        }

        PinPromptSession session(_pinPrompt.get());
        X509Certificate2SignatureContainer container(certificate, &session);
        container.ModifySigningDictionary(field.GetSignatureObject()->GetDictionary());
        field.SetSignatureDate(PdfDate());

        const std::string text = BuildTextContent(certificate, request.Text);
        std::unique_ptr<PdfXObject> appearance =
            Pdf::BuildSignatureAppearance(document, placement.Width, placement.Height, text,
                                          Pdf::TryLoadImage(request.ImagePath), placement.Rotation);
        field.SetAppearanceStream(appearance.get());

        std::string beacon;
        beacon.reserve(ReservedSignatureBytes * 2);
        while (beacon.size() < ReservedSignatureBytes * 2) {
            beacon += BeaconPattern;
        }
        beacon.resize(ReservedSignatureBytes * 2);
        field.SetSignature(PdfData(beacon.c_str(), beacon.size()));

        Pdf::AppendOutputDevice update(inputSize);
        char last = '\n';
        if (inputSize > 0 &&
            ::pread(input.Get(), &last, 1, static_cast<off_t>(inputSize - 1)) != 1) {
            ThrowErrno("Cannot read the input file");
        }
        if (last != '\n' && last != '\r') {
            update.Write("\n", 1);  // the update must start on a line of its own
        }
        document.EmbedSubsetFonts();
        Pdf::IncrementalUpdateWriter(previous).Write(update, changes.Collect(),
                                                     document.GetWriteMode());
        const SignatureLayout layout = FillByteRange(update, beacon);

        // One pass over the input: hash it and copy it to the output.
        Sha256 hash;
        std::vector<char> buffer(CopyBufferBytes);
        std::size_t offset = 0;
        while (offset < inputSize) {
            ssize_t got =
                ::pread(input.Get(), buffer.data(), std::min(buffer.size(), inputSize - offset),
                        static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                ThrowErrno("Cannot read the input file");
            }
            hash.Update(buffer.data(), static_cast<std::size_t>(got));
            WriteAll(output.Get(), buffer.data(), static_cast<std::size_t>(got));
            offset += static_cast<std::size_t>(got);
        }
        const std::string& updateData = update.Data();
        hash.Update(updateData.data(), layout.ContentsOffset);
        const std::size_t afterContents = layout.ContentsOffset + layout.ContentsLength;
        hash.Update(updateData.data() + afterContents, updateData.size() - afterContents);

        std::vector<uint8_t> signature;
        {
            TokenLoginGuard login(certificate.Slot());
            signature = container.SignDigest(hash.Final());
        }
        if (signature.size() > ReservedSignatureBytes) {
            throw std::runtime_error("The signature takes " + std::to_string(signature.size()) +
                                     " bytes, more than the " +
                                     std::to_string(ReservedSignatureBytes) +
                                     " bytes reserved for it.");
        }
        static constexpr char Hex[] = "0123456789ABCDEF";
        std::string& data = update.Data();
        std::size_t at = layout.ContentsOffset + 1;
        for (uint8_t byte : signature) {
            data[at++] = Hex[byte >> 4];
            data[at++] = Hex[byte & 0x0F];
        }
        std::fill(data.begin() + static_cast<std::ptrdiff_t>(at),
                  data.begin() + static_cast<std::ptrdiff_t>(afterContents - 1), '0');
        WriteAll(output.Get(), data.data(), data.size());
        output.Close();
    } catch (const OperationCanceledException&) {
        if (outputCreated) {
            ::unlink(request.OutputPath.c_str());
        }
        throw;
    } catch (const PdfError& error) {
        throw std::runtime_error(Pdf::DescribePdfError(error));
    }
}

}  // namespace Velloran::Sign::Services
