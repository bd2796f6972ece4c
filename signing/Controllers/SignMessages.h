/*
 * Vietnamese texts for the ways a sign request can fail; as inline constants they have one
 * definition however many sources include them, and their accented letters need the source to keep
 * its encoding.
 */
#pragma once

namespace Velloran::Sign::Controllers::SignMessages {

inline constexpr const char* RequestMissing = "Tham số ký không được để trống.";
inline constexpr const char* InputMissing = "Tệp tin đầu vào không tồn tại.";
inline constexpr const char* OutputInvalid = "Đường dẫn đầu ra không hợp lệ.";
inline constexpr const char* SameInputOutput = "Tệp đầu vào và đầu ra không được trùng nhau.";
inline constexpr const char* CertificateInvalid =
    "Chứng thư số được chọn không tồn tại hoặc không hợp lệ.";
inline constexpr const char* Cancelled = "Thao tác ký đã bị hủy.";
// Followed directly by the failure's own text.
inline constexpr const char* SystemErrorPrefix = "Lỗi hệ thống khi ký số: ";

}  // namespace Velloran::Sign::Controllers::SignMessages
